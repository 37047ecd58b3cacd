// Writes the seed corpora of the fuzz targets (fuzz_seeds.h), or with --regressions the first
// inputs of tests/fuzz/regressions/<target>/:
//   fuzz_corpus [--regressions] DECODE_DIR PLAYER_DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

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
  const bool regressions = argc == 4 && std::string_view(argv[1]) == "--regressions";
  if (argc != 3 && !regressions) {
    std::fprintf(stderr, "usage: fuzz_corpus [--regressions] DECODE_DIR PLAYER_DIR\n");
    return 2;
  }
  using namespace fliplay::fuzz;
  const bool saved = regressions ? SaveAll(argv[2], DecodeChunksRegressionSeeds()) && SaveAll(argv[3], PlayerRegressionSeeds())
                                 : SaveAll(argv[1], DecodeChunksSeeds()) && SaveAll(argv[2], PlayerSeeds());
  if (!saved) {
    std::fprintf(stderr, "fuzz_corpus: cannot write the seeds\n");
    return 1;
  }
  return 0;
}
