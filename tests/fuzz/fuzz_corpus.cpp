// Writes the seed corpora of the fuzz targets (fuzz_seeds.h):
//   fuzz_corpus DECODE_DIR PLAYER_DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz_seeds.h"

namespace {

bool SaveAll(const std::string& dir, const std::vector<fliplay::fuzz::Seed>& seeds) {
  for (const auto& seed : seeds) {
    std::ofstream out(dir + "/" + seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_corpus DECODE_DIR PLAYER_DIR\n");
    return 2;
  }
  if (!SaveAll(argv[1], fliplay::fuzz::DecodeChunksSeeds()) || !SaveAll(argv[2], fliplay::fuzz::PlayerSeeds())) {
    std::fprintf(stderr, "fuzz_corpus: cannot write the seeds\n");
    return 1;
  }
  return 0;
}
