// Writes the seed corpora of the fuzz targets (fuzz_seeds.h), or with --regressions the first
// inputs of tests/fuzz/regressions/<target>/:
//   fuzz_corpus [--regressions] DECODE_DIR PLAYER_DIR [HOST_DIR]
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
  const bool regressions = argc >= 2 && std::string_view(argv[1]) == "--regressions";
  const int dirs = argc - 1 - (regressions ? 1 : 0);
  if (dirs != 2 && dirs != 3) {
    std::fprintf(stderr, "usage: fuzz_corpus [--regressions] DECODE_DIR PLAYER_DIR [HOST_DIR]\n");
    return 2;
  }
  using namespace fliplay::fuzz;
  char** dir = argv + 1 + (regressions ? 1 : 0);
  bool saved = regressions ? SaveAll(dir[0], DecodeChunksRegressionSeeds()) && SaveAll(dir[1], PlayerRegressionSeeds())
                           : SaveAll(dir[0], DecodeChunksSeeds()) && SaveAll(dir[1], PlayerSeeds());
  if (saved && dirs == 3) saved = SaveAll(dir[2], regressions ? HostRegressionSeeds() : HostSeeds());
  if (!saved) {
    std::fprintf(stderr, "fuzz_corpus: cannot write the seeds\n");
    return 1;
  }
  return 0;
}
