// Writes the seed corpora of the fuzz targets from writer-made animations:
//   fuzz_corpus DECODE_DIR PLAYER_DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "fli_writer.h"

namespace {

using namespace fliplay::tools;

std::vector<Picture> SmallAnimation(int kind) {
  std::vector<Picture> pictures(3);
  for (int f = 0; f < 3; ++f) {
    for (int i = 0; i < 256; ++i) {
      pictures[f].palette[i] = {static_cast<uint8_t>((i + f * kind) & 63), static_cast<uint8_t>(i >> 2), 7};
    }
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint8_t& px = pictures[f].pixels[y * kWidth + x];
        switch (kind) {
          case 0: px = 0; break;                                                   // flat
          case 1: px = static_cast<uint8_t>((x / 8 + y / 8 + f) & 1 ? 9 : 3); break;  // checks
          case 2: px = (x - 20 * f) * (x - 20 * f) + (y - 100) * (y - 100) < 400 ? 5 : 0; break;  // sprite
          default: px = static_cast<uint8_t>(x * 7 + y * 13 + f * 101); break;    // busy
        }
      }
    }
  }
  return pictures;
}

void Save(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_corpus DECODE_DIR PLAYER_DIR\n");
    return 2;
  }
  int seed = 0;
  for (int kind = 0; kind < 4; ++kind) {
    const Bytes file = WriteAnimation(SmallAnimation(kind), 1);
    for (uint8_t options : {0, 1, 2}) {
      Bytes input{options};
      input.insert(input.end(), file.begin(), file.end());
      Save(std::string(argv[2]) + "/seed" + std::to_string(seed++), input);
    }
    // Each frame's chunk data with its chunk count in front.
    std::size_t at = 128;
    for (int frame = 0; at + 16 <= file.size(); ++frame) {
      const std::size_t size = file[at] | file[at + 1] << 8 | file[at + 2] << 16 | std::size_t{file[at + 3]} << 24;
      if (size < 16 || at + size > file.size()) break;
      Bytes input{file[at + 6], file[at + 7]};
      input.insert(input.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 16),
                   file.begin() + static_cast<std::ptrdiff_t>(at + size));
      Save(std::string(argv[1]) + "/seed" + std::to_string(kind) + "_" + std::to_string(frame), input);
      at += size;
    }
  }
  return 0;
}
