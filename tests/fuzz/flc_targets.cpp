/*
 * Runs arbitrary bytes through the FLC reader and through the conversion to FLI, and builds the
 * seed files for both. Each target first turns away oversized pictures, then takes a refusal as a
 * normal result of -1, while a broken expectation aborts the process so that the fuzzer records
 * it. The conversion target hands its output back to the same reader. Its seeds are the reader's
 * seeds with a fit byte in front, plus one FLI.
 */
#include "flc_targets.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "fli_convert.h"
#include "flc_reader.h"
#include "flc_writer.h"

namespace fliplay::fuzz {
namespace {

// A picture this large takes a fuzzing run a second a frame; the reader's own limit is tested
// in the suite.
constexpr uint64_t kFuzzedPixels = 1u << 20;

// Aborts instead of throwing, so the FlcError handlers below cannot take a failed check for a
// refused file.
void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "FLC target: %s\n", what);
    std::abort();
  }
}

// Reads width and height as little-endian words at offsets 8 and 10, before any reader exists. A
// file under 12 bytes passes and is left to the reader. The limit itself passes too: 1024 x 1024
// is exactly 1048576 pixels, 1025 x 1024 is too large.
bool TooLarge(std::span<const uint8_t> file) {
  return file.size() >= 12 && uint64_t(file[8] | file[9] << 8) * uint64_t(file[10] | file[11] << 8) > kFuzzedPixels;
}

}  // namespace

int FuzzFlcReader(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> file(data, size);
  if (TooLarge(file)) return -1;
  int frames = 0;
  try {
    tools::FlcReader reader(file);
    const std::size_t pixels = std::size_t{reader.Header().width} * reader.Header().height;
    while (reader.HasNextFrame()) {
      const tools::FlcFrameInfo frame = reader.NextFrame();
      Check(frame.chunks.size() == frame.chunkCount, "a frame's chunks are not its count");
      Check(reader.Picture().pixels.size() == pixels, "the picture changed its size");
      ++frames;
    }
  } catch (const tools::FlcError& e) {
    Check(e.what()[0] != '\0', "a refusal without a message");
    return -1;
  }
  return frames;
}

int FuzzFlcConvert(const uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  static constexpr tools::FitMode kFits[] = {tools::FitMode::None, tools::FitMode::Center, tools::FitMode::Crop,
                                             tools::FitMode::Scale};
  const std::span<const uint8_t> file(data + 1, size - 1);
  if (TooLarge(file)) return -1;
  // The mask keeps the index inside the four fits for any first byte: 6 & 3 is 2, Crop.
  const auto result = tools::ConvertToFli(file, kFits[data[0] & 3]);
  switch (result.status) {
    case tools::ConvertResult::Status::NeedsFit: return 0;
    case tools::ConvertResult::Status::Unreadable: Check(!result.message.empty(), "a refusal without a message"); return -1;
    case tools::ConvertResult::Status::Converted: break;
  }
  // What was written reads back: its pictures and the ring frame, nothing after them.
  try {
    tools::FlcReader fli(result.fli);
    Check(!fli.Header().IsFlc() && fli.Header().frames == result.frames, "the FLI's header");
    Check(fli.Header().speed == result.speed && result.speed >= (result.source.IsFlc() ? 1 : 0), "the FLI's speed");
    uint32_t frames = 0;
    while (fli.HasNextFrame()) {
      fli.NextFrame();
      ++frames;
    }
    Check(frames == result.frames + 1 && fli.BytesAfter() == 0, "the FLI's frames");
  } catch (const tools::FlcError& e) {
    // A refusal here is a failure, unlike one of the input, because these bytes come from our own
    // conversion.
    std::fprintf(stderr, "the converted FLI: %s\n", e.what());
    std::abort();
  }
  return static_cast<int>(result.frames);
}

std::vector<FlcSeed> FlcReaderSeeds() {
  using testing::FlcDelta;
  std::vector<FlcSeed> seeds;
  const auto add = [&](std::string name, int w, int h, int frames, testing::FlcOptions options) {
    seeds.push_back({std::move(name), testing::WriteFlc(testing::FlcScenes(w, h, frames, options.sixBitPalette), options)});
  };
  add("every_chunk.flc", 40, 30, 6,
      {.prefix = true, .postageStamp = true, .unknownChunk = true,
       .deltas = {FlcDelta::Ss2, FlcDelta::Lc, FlcDelta::Brun, FlcDelta::Copy, FlcDelta::BlackLc}});
  add("ss2_odd.flc", 33, 21, 3, {.deltas = {FlcDelta::Ss2}});
  add("six_bit.flc", 64, 16, 3, {.sixBitPalette = true, .deltas = {FlcDelta::Lc}});
  add("screen.flc", 320, 200, 2, {.deltas = {FlcDelta::Ss2}});
  return seeds;
}

std::vector<FlcSeed> FlcConvertSeeds() {
  std::vector<FlcSeed> seeds;
  uint8_t fit = 0;
  for (FlcSeed seed : FlcReaderSeeds()) {
    seed.bytes.insert(seed.bytes.begin(), fit);
    // Wraps after 3, so the four reader seeds get one fit each, from none for the first to scale
    // for the last.
    fit = static_cast<uint8_t>((fit + 1) & 3);
    seeds.push_back(std::move(seed));
  }
  // An FLI, written again from what the player shows of it.
  std::vector<tools::Picture> pictures(3);
  for (int n = 0; n < 3; ++n) {
    // Each row has one colour, shifted by 9 per picture: row 7 is 7 in picture 0 and (7 + 9) & 15
    // = 0 in picture 1, so every pixel changes between neighbours.
    for (std::size_t i = 0; i < tools::kPictureBytes; ++i) pictures[n].pixels[i] = static_cast<uint8_t>((i / 320 + n * 9) & 15);
    pictures[n].palette[n + 1] = {63, static_cast<uint8_t>(n), 0};
  }
  FlcSeed fli{"rewrite.fli", tools::WriteAnimation(pictures, 3)};
  fli.bytes.insert(fli.bytes.begin(), 0);
  seeds.push_back(std::move(fli));
  return seeds;
}

}  // namespace fliplay::fuzz
