// Writes the seed corpora of the fuzz targets (fuzz_seeds.h), or with --regressions the first
// inputs of tests/fuzz/regressions/<target>/; with --flc those of the FLC targets (flc_targets.h):
//   fuzz_corpus [--regressions] DECODE_DIR PLAYER_DIR [HOST_DIR]
//   fuzz_corpus --flc READER_DIR CONVERT_DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "flc_targets.h"
#include "fuzz_seeds.h"

namespace {

template <class Seeds>
bool SaveAll(const std::string& dir, const Seeds& seeds) {
  for (const auto& seed : seeds) {
    std::ofstream out(dir + "/" + seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--flc") {
    if (SaveAll(argv[2], fliplay::fuzz::FlcReaderSeeds()) && SaveAll(argv[3], fliplay::fuzz::FlcConvertSeeds())) return 0;
    std::fprintf(stderr, "fuzz_corpus: cannot write the seeds\n");
    return 1;
  }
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
