#include "fuzz_seeds.h"

#include "fli_writer.h"

namespace fliplay::fuzz {
namespace {

using tools::Bytes;
using tools::Picture;

constexpr int kKinds = 4;

// Three pictures of one kind: flat, checks, a moving sprite, busy noise; each with its own
// palette drift, so that every chunk type the writer makes turns up.
std::vector<Picture> SmallAnimation(int kind) {
  std::vector<Picture> pictures(3);
  for (int f = 0; f < 3; ++f) {
    for (int i = 0; i < 256; ++i) {
      pictures[f].palette[i] = {static_cast<uint8_t>((i + f * kind) & 63), static_cast<uint8_t>(i >> 2), 7};
    }
    for (int y = 0; y < tools::kHeight; ++y) {
      for (int x = 0; x < tools::kWidth; ++x) {
        uint8_t& px = pictures[f].pixels[y * tools::kWidth + x];
        switch (kind) {
          case 0: px = 0; break;
          case 1: px = ((x / 8 + y / 8 + f) & 1) ? 9 : 3; break;
          case 2: px = (x - 20 * f) * (x - 20 * f) + (y - 100) * (y - 100) < 400 ? 5 : 0; break;
          default: px = static_cast<uint8_t>(x * 7 + y * 13 + f * 101); break;
        }
      }
    }
  }
  return pictures;
}

uint32_t FrameSize(const Bytes& file, std::size_t at) {
  return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t{file[at + 3]} << 24;
}

}  // namespace

std::vector<Seed> DecodeChunksSeeds() {
  std::vector<Seed> seeds;
  for (int kind = 0; kind < kKinds; ++kind) {
    const Bytes file = tools::WriteAnimation(SmallAnimation(kind), 1);
    std::size_t at = 128;
    for (int frame = 0; file.size() - at >= 16; ++frame) {
      const uint32_t size = FrameSize(file, at);
      if (size < 16 || size > file.size() - at) break;
      Bytes input{file[at + 6], file[at + 7]};
      input.insert(input.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 16),
                   file.begin() + static_cast<std::ptrdiff_t>(at + size));
      seeds.push_back({"seed" + std::to_string(kind) + "_" + std::to_string(frame), std::move(input)});
      at += size;
    }
  }
  return seeds;
}

std::vector<Seed> PlayerSeeds() {
  std::vector<Seed> seeds;
  for (int kind = 0; kind < kKinds; ++kind) {
    const Bytes file = tools::WriteAnimation(SmallAnimation(kind), 1);
    // From extended memory, from disk, with little extended memory, from disk at the header's speed.
    for (uint8_t options : {0, 1, 2, 5}) {
      Bytes input{options};
      input.insert(input.end(), file.begin(), file.end());
      seeds.push_back({"seed" + std::to_string(kind) + "_" + std::to_string(options), std::move(input)});
    }
  }
  return seeds;
}

}  // namespace fliplay::fuzz
