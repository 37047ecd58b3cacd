#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "fli/decoder.h"
#include "fli_writer.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "scenes.h"

namespace {

using fliplay::tools::Bytes;
namespace fli = fliplay::fli;
namespace machine = fliplay::machine;
namespace tools = fliplay::tools;

constexpr machine::FarPtr kFrameBuffer{0, 0x3000};

std::vector<uint8_t> RandomPicture(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> p(tools::kPictureBytes);
  for (uint8_t& v : p) v = static_cast<uint8_t>(random());
  return p;
}

// Content like a rendered animation frame: flat backgrounds, gradients, a few shapes and some
// dithered texture.
std::vector<uint8_t> RealisticPicture() {
  std::mt19937 random(3);
  std::vector<uint8_t> p(tools::kPictureBytes);
  for (int y = 0; y < tools::kHeight; ++y) {
    for (int x = 0; x < tools::kWidth; ++x) {
      uint8_t v = static_cast<uint8_t>(y < 80 ? 32 + y / 5 : 16);                    // sky and ground
      if ((x - 160) * (x - 160) + (y - 100) * (y - 100) < 50 * 50) v = static_cast<uint8_t>(64 + x / 10);  // a ball
      if (y > 150 && random() % 4 == 0) v = static_cast<uint8_t>(100 + random() % 8);  // textured floor
      p[y * tools::kWidth + x] = v;
    }
  }
  return p;
}

// A chunk sequence, its frame decoded again and again onto the screen.
void DecodeFrame(benchmark::State& state, const std::vector<Bytes>& chunks, int64_t pictureBytes) {
  machine::Machine m;
  machine::CurrentMachineScope scope(m);
  m.Vid().SetMode(0x13);
  Bytes data;
  for (const Bytes& c : chunks) data.insert(data.end(), c.begin(), c.end());
  m.Mem().CopyIn(kFrameBuffer, data);
  const auto bytes = static_cast<uint16_t>(data.size());
  const auto count = static_cast<uint16_t>(chunks.size());
  for (auto _ : state) {
    fli::DecodeChunks(kFrameBuffer, bytes, count);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * pictureBytes);
  state.counters["chunk_bytes"] = static_cast<double>(data.size());
}

void BM_BrunRealistic(benchmark::State& state) { DecodeFrame(state, {tools::BrunChunk(RealisticPicture())}, 64000); }
void BM_BrunIncompressible(benchmark::State& state) { DecodeFrame(state, {tools::BrunChunk(RandomPicture(1))}, 64000); }

void BM_LcSparse(benchmark::State& state) {
  const auto from = RealisticPicture();
  auto to = from;
  std::mt19937 random(5);
  for (int i = 0; i < 20; ++i) {  // twenty small sprites moved
    const int x0 = static_cast<int>(random() % 300), y0 = static_cast<int>(random() % 184);
    for (int y = y0; y < y0 + 16; ++y) {
      for (int x = x0; x < x0 + 16; ++x) to[y * tools::kWidth + x] = static_cast<uint8_t>(200 + (x ^ y) % 8);
    }
  }
  DecodeFrame(state, {tools::LcChunk(from, to)}, 64000);
}

void BM_LcDense(benchmark::State& state) {
  DecodeFrame(state, {tools::LcChunk(RandomPicture(1), RandomPicture(2))}, 64000);
}

// Frames like real animations': the deltas of balls and sprites moving over a still, detailed
// background (bench/scenes.h), 600 to 1,400 packets a frame for the arguments given (balls,
// sprites). Each iteration decodes the next frame of the animation, and the time a packet takes
// is the counter that matters here. There are as many frames as fit in the memory below the
// screen, some 90,000 packets, so that the branch predictor cannot learn the sequence of run
// lengths by heart as it would for a few frames played again and again.
struct LcFrames {
  std::vector<Bytes> chunks;
  int64_t packets = 0;
  int64_t pixels = 0;
};

constexpr uint32_t kFramesStart = 0x10000, kFramesEnd = 0xA0000;  // linear addresses

// The deltas from each picture to the next; with `ring`, from the last back to the first too.
LcFrames Deltas(const std::vector<tools::Picture>& pictures, bool ring) {
  LcFrames frames;
  uint32_t bytes = 0;
  for (std::size_t f = 1; f < pictures.size() + (ring ? 1 : 0); ++f) {
    Bytes chunk = tools::LcChunk(pictures[f - 1].pixels, pictures[f % pictures.size()].pixels);
    bytes += (static_cast<uint32_t>(chunk.size()) + 15) & ~15u;
    if (bytes > kFramesEnd - kFramesStart) break;
    const auto census = fliplay::bench::CountLcPackets(chunk);
    frames.packets += census.packets;
    frames.pixels += census.pixels;
    frames.chunks.push_back(std::move(chunk));
  }
  return frames;
}

LcFrames SceneDeltas(int balls, int sprites) {
  return Deltas(fliplay::bench::SpritesOverDetail({.frames = 200, .balls = balls, .sprites = sprites}), false);
}

void ReportPackets(benchmark::State& state, const LcFrames& frames) {
  const auto count = static_cast<int64_t>(frames.chunks.size());
  const double packets = static_cast<double>(frames.packets) * static_cast<double>(state.iterations()) / static_cast<double>(count);
  state.SetItemsProcessed(state.iterations());
  state.counters["frames"] = static_cast<double>(count);
  state.counters["packets_per_frame"] = static_cast<double>(frames.packets) / static_cast<double>(count);
  state.counters["pixels_per_packet"] = static_cast<double>(frames.pixels) / static_cast<double>(frames.packets);
  state.counters["time_per_packet"] = benchmark::Counter(packets, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Decodes the frames one after another, over and over.
void DecodeFrames(benchmark::State& state, const LcFrames& frames) {
  machine::Machine m;
  machine::CurrentMachineScope scope(m);
  m.Vid().SetMode(0x13);
  // Each frame's chunk data at a paragraph of its own, as in a frame buffer.
  std::vector<machine::FarPtr> at;
  uint32_t linear = kFramesStart;
  for (const Bytes& c : frames.chunks) {
    at.push_back({0, static_cast<uint16_t>(linear >> 4)});
    m.Mem().CopyIn(at.back(), c);
    linear += (static_cast<uint32_t>(c.size()) + 15) & ~15u;
  }
  std::size_t f = 0;
  for (auto _ : state) {
    fli::DecodeChunks(at[f], static_cast<uint16_t>(frames.chunks[f].size()), 1);
    benchmark::ClobberMemory();
    if (++f == at.size()) f = 0;
  }
  ReportPackets(state, frames);
}

void BM_LcScene(benchmark::State& state) {
  DecodeFrames(state, SceneDeltas(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
}

// The frames of lines.fli (0) and small.fli (1) of the side-by-side set, ring frame included:
// the decoder's share of what the whole program spends on a frame of them.
void BM_LcAnimation(benchmark::State& state) {
  const fliplay::bench::Scene& scene = state.range(0) == 0 ? fliplay::bench::kLinesScene : fliplay::bench::kSmallScene;
  state.SetLabel(state.range(0) == 0 ? "lines.fli" : "small.fli");
  DecodeFrames(state, Deltas(fliplay::bench::ThereAndBack(scene), true));
}

// The floor for the same frames: walking their packets, reading each header and stepping over
// its data, without writing a pixel.
void BM_LcSceneWalkOnly(benchmark::State& state) {
  const LcFrames frames = SceneDeltas(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::size_t f = 0;
  for (auto _ : state) {
    const uint8_t* p = frames.chunks[f].data() + 6;
    const int lines = p[2] | p[3] << 8;
    p += 4;
    unsigned sum = 0;
    for (int line = 0; line < lines; ++line) {
      const int packets = *p++;
      for (int i = 0; i < packets; ++i) {
        const auto size = static_cast<int8_t>(p[1]);
        sum += p[0];
        p += 2 + (size < 0 ? 1 : size);
      }
    }
    benchmark::DoNotOptimize(sum);
    if (++f == frames.chunks.size()) f = 0;
  }
  ReportPackets(state, frames);
}

void SceneSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"balls", "sprites"});
  b->Args({11, 10});  // about 630 packets a frame
  b->Args({18, 16});  // about 1,000
  b->Args({25, 21});  // about 1,350
}

void BM_Copy(benchmark::State& state) { DecodeFrame(state, {tools::CopyChunk(RandomPicture(1))}, 64000); }
void BM_Black(benchmark::State& state) { DecodeFrame(state, {tools::BlackChunk()}, 64000); }

void BM_Color256(benchmark::State& state) {
  tools::Palette palette;
  for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i % 64), uint8_t(i / 4), uint8_t(63 - i % 64)};
  DecodeFrame(state, {tools::ColorChunk(tools::ColorChanges(nullptr, palette))}, 768);
}

// The ceiling: moving and filling a whole picture in host memory.
void BM_Memcpy64000(benchmark::State& state) {
  std::vector<uint8_t> from = RandomPicture(1), to(64000);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), 64000);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 64000);
}

void BM_Memset64000(benchmark::State& state) {
  std::vector<uint8_t> to(64000);
  for (auto _ : state) {
    std::memset(to.data(), 0, 64000);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 64000);
}

BENCHMARK(BM_Memcpy64000);
BENCHMARK(BM_Memset64000);
BENCHMARK(BM_Copy);
BENCHMARK(BM_Black);
BENCHMARK(BM_BrunRealistic);
BENCHMARK(BM_BrunIncompressible);
BENCHMARK(BM_LcSparse);
BENCHMARK(BM_LcDense);
BENCHMARK(BM_LcScene)->Apply(SceneSizes);
BENCHMARK(BM_LcSceneWalkOnly)->Apply(SceneSizes);
BENCHMARK(BM_LcAnimation)->Arg(0)->Arg(1);
BENCHMARK(BM_Color256);

}  // namespace

BENCHMARK_MAIN();
