// Writes the set of animations the side-by-side benchmark decodes, into the folder given.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "fli_writer.h"
#include "scenes.h"

namespace {

using namespace fliplay::tools;

// Every set has this many pictures. The two scene sets reach it by another route, so a change here
// must keep the assertion in main true.
constexpr int kFrames = 48;

// Components are shifted down to 6 bits, 0 to 63. `shift` turns the table and wraps at 256: with
// shift 5, entry 95 gets v = 100 and so {25, 38, 11}, the last from 300 & 255 = 44.
Palette Gradient(int shift) {
  Palette p{};
  for (int i = 0; i < 256; ++i) {
    const int v = (i + shift) & 255;
    p[i] = {static_cast<uint8_t>(v >> 2), static_cast<uint8_t>((255 - v) >> 2), static_cast<uint8_t>((v * 3 & 255) >> 2)};
  }
  return p;
}

// Full-screen motion: a plasma that drifts every frame, every line changes.
std::vector<Picture> Smooth() {
  std::vector<Picture> v(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    v[f].palette = Gradient(0);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const double s = std::sin((x + 4 * f) / 19.0) + std::sin((y - 3 * f) / 13.0) + std::sin((x + y + 2 * f) / 31.0);
        // The three sines sum to between -3 and 3, which this maps onto 0 to 255, so the value
        // fits the byte.
        v[f].pixels[y * kWidth + x] = static_cast<uint8_t>((s + 3) / 6 * 255);
      }
    }
  }
  return v;
}

// Incompressible: fresh noise in every frame.
std::vector<Picture> Noise() {
  // The fixed seed gives the same noise on every run. AllCopy stores these same pictures.
  std::mt19937 random(1);
  std::vector<Picture> v(kFrames);
  for (auto& p : v) {
    p.palette = Gradient(0);
    for (auto& px : p.pixels) px = static_cast<uint8_t>(random());
  }
  return v;
}

// Sparse deltas: a few small sprites move over a still background.
std::vector<Picture> Sprites() {
  std::vector<Picture> v(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    v[f].palette = Gradient(0);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) v[f].pixels[y * kWidth + x] = static_cast<uint8_t>((x / 40 + y / 25) % 2 ? 20 : 40);
    }
    for (int s = 0; s < 6; ++s) {
      // The remainders keep the whole 16 x 16 square inside the picture, so the store below needs
      // no clipping; a sprite that passes a limit jumps back to the opposite side.
      const int sx = (s * 53 + f * (3 + s)) % (kWidth - 16), sy = (s * 31 + f * 2) % (kHeight - 16);
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) v[f].pixels[(sy + y) * kWidth + sx + x] = static_cast<uint8_t>(100 + s * 20 + x);
      }
    }
  }
  return v;
}

// Palette cycling: the picture stays, all 256 entries turn every frame.
std::vector<Picture> PaletteCycle() {
  std::vector<Picture> v(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    // The largest shift is 47 * 5 = 235, below 256, so no two frames share a palette.
    v[f].palette = Gradient(f * 5);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) v[f].pixels[y * kWidth + x] = static_cast<uint8_t>(x + y);
    }
  }
  return v;
}

// Every frame, the ring frame included, a raw picture.
Bytes AllCopy() {
  auto pictures = Noise();
  std::vector<Bytes> frames;
  // Noise gives all its pictures the same palette, so only the first frame needs a colour chunk.
  frames.push_back(Frame({ColorChunk(ColorChanges(nullptr, pictures[0].palette)), CopyChunk(pictures[0].pixels)}));
  for (int f = 1; f < kFrames; ++f) frames.push_back(Frame({CopyChunk(pictures[f].pixels)}));
  // The ring frame brings the first picture back: the list holds 49 frames while the count passed
  // stays 48.
  frames.push_back(Frame({CopyChunk(pictures[0].pixels)}));
  return AnimationFile(frames, kFrames, 0);
}

// A failed open makes the write do nothing, so the one test of the stream covers both.
bool Save(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_animations FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Like real animations (bench/scenes.h).
  static_assert(fliplay::bench::kLinesScene.frames == kFrames / 2 + 1 && fliplay::bench::kSmallScene.frames == kFrames / 2 + 1);
  // 25 pictures forward and 23 back make 48.
  const auto lines = fliplay::bench::ThereAndBack(fliplay::bench::kLinesScene);
  const auto small = fliplay::bench::ThereAndBack(fliplay::bench::kSmallScene);
  // The first failed save ends the chain, and the animations after it are not even built.
  bool ok = Save(dir + "/smooth.fli", WriteAnimation(Smooth(), 0)) && Save(dir + "/noise.fli", WriteAnimation(Noise(), 0)) &&
            Save(dir + "/sprites.fli", WriteAnimation(Sprites(), 0)) &&
            Save(dir + "/palette.fli", WriteAnimation(PaletteCycle(), 0)) && Save(dir + "/copy.fli", AllCopy()) &&
            Save(dir + "/lines.fli", WriteAnimation(lines, 0)) && Save(dir + "/small.fli", WriteAnimation(small, 0));
  if (!ok) std::fprintf(stderr, "bench_animations: cannot write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
