#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/flc_targets.h"
#include "fuzz/fliinfo_target.h"
#include "fuzz/fuzz_seeds.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/host_fuzz_target.h"

// The inputs the fuzzers once failed on (tests/fuzz/regressions/<target>/) and the writer-made
// seeds, run through the same target bodies; under the sanitizer build they are checked by
// AddressSanitizer and UndefinedBehaviorSanitizer as in the fuzzer.
namespace fliplay {
namespace {

// The kept inputs of a target; a folder that is missing or empty is a failure, since replaying
// nothing would pass unnoticed.
std::vector<fuzz::Seed> Regressions(const std::string& target) {
  std::vector<fuzz::Seed> inputs;
  const std::filesystem::path dir = std::filesystem::path(FLIPLAY_SOURCE_DIR) / "tests/fuzz/regressions" / target;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.push_back({entry.path().filename().string(),
                      std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
  }
  if (ec) ADD_FAILURE() << "cannot read " << dir << ": " << ec.message();
  if (inputs.empty()) ADD_FAILURE() << "no inputs kept in " << dir;
  std::sort(inputs.begin(), inputs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return inputs;
}

// The exit statuses the player can end with when no file operation fails: its own ends, the
// read past the end of the file, the range and overflow stops.
bool PlayerStatus(int status) { return status == 0 || status == 100 || status == 201 || status == 215; }

// The picture and palette a frame leaves must not depend on the bytes behind its chunk data.
void ExpectDecodeIndependentOfWhatFollows(const std::vector<fuzz::Seed>& inputs) {
  for (const auto& input : inputs) {
    EXPECT_EQ(fuzz::FuzzDecodeChunks(input.bytes.data(), input.bytes.size(), 0x00),
              fuzz::FuzzDecodeChunks(input.bytes.data(), input.bytes.size(), 0xFF))
        << input.name;
  }
}

void ExpectPlayerEnds(const std::vector<fuzz::Seed>& inputs) {
  for (const auto& input : inputs) {
    const int status = fuzz::FuzzPlayer(input.bytes.data(), input.bytes.size());
    EXPECT_TRUE(PlayerStatus(status)) << input.name << ": exit status " << status;
  }
}

// fliinfo's verdict on each file is what the player does with it.
void ExpectFliinfoAgreesWithPlayer(const std::vector<fuzz::Seed>& inputs) {
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) {
    const int status = fuzz::FuzzFliinfo(input.bytes.data(), input.bytes.size());
    EXPECT_TRUE(PlayerStatus(status)) << input.name << ": " << status;
  }
}

TEST(FuzzRegressionsTest, DecodeChunksSeeds) {
  const auto seeds = fuzz::DecodeChunksSeeds();
  ASSERT_GE(seeds.size(), 12u) << "three frames and the ring frame of each kind";
  ExpectDecodeIndependentOfWhatFollows(seeds);
}

TEST(FuzzRegressionsTest, DecodeChunksRegressions) {
  ExpectDecodeIndependentOfWhatFollows(Regressions("decode_chunks_fuzzer"));
}

TEST(FuzzRegressionsTest, PlayerSeedsPlayToTheKey) {
  for (const auto& seed : fuzz::PlayerSeeds()) {
    EXPECT_EQ(fuzz::FuzzPlayer(seed.bytes.data(), seed.bytes.size()), 0) << seed.name;
  }
}

TEST(FuzzRegressionsTest, PlayerRegressions) { ExpectPlayerEnds(Regressions("player_fuzzer")); }

// The host seeds: the runs end as the player's would, the refused command lines with 64.
TEST(FuzzRegressionsTest, HostSeeds) {
  for (const auto& seed : fuzz::HostSeeds()) {
    const int status = fuzz::FuzzHost(seed.bytes.data(), seed.bytes.size());
    const bool refused = seed.name.starts_with("seed5_") || seed.name.starts_with("seed6_");
    EXPECT_EQ(status, refused ? 64 : 0) << seed.name;
  }
}

TEST(FuzzRegressionsTest, HostRegressions) {
  for (const auto& input : Regressions("host_fuzzer")) {
    const int status = fuzz::FuzzHost(input.bytes.data(), input.bytes.size());
    EXPECT_TRUE(PlayerStatus(status)) << input.name << ": exit status " << status;
  }
}

// The player's seeds without their options byte are whole writer-made files, which play.
TEST(FuzzRegressionsTest, FliinfoSeedsPlay) {
  for (const auto& seed : fuzz::PlayerSeeds()) {
    EXPECT_EQ(fuzz::FuzzFliinfo(seed.bytes.data() + 1, seed.bytes.size() - 1), 0) << seed.name;
  }
}

TEST(FuzzRegressionsTest, FliinfoRegressions) { ExpectFliinfoAgreesWithPlayer(Regressions("fliinfo_fuzzer")); }

// The FLC targets: the seeds are read and converted whole, and each kept input gives the result
// it was kept for (frames read or pictures written; 0 a fit is needed; -1 refused).
TEST(FuzzRegressionsTest, FlcSeeds) {
  for (const auto& seed : fuzz::FlcReaderSeeds()) {
    EXPECT_GT(fuzz::FuzzFlcReader(seed.bytes.data(), seed.bytes.size()), 2) << seed.name;
  }
  for (const auto& seed : fuzz::FlcConvertSeeds()) {
    // Without a fit byte only 320 x 200 is taken: an FLC of that size, or an FLI.
    const bool fli = seed.bytes[5] == 0x11;
    const bool screenSize = (seed.bytes[9] | seed.bytes[10] << 8) == 320 && (seed.bytes[11] | seed.bytes[12] << 8) == 200;
    const bool needsFit = seed.bytes[0] == 0 && !fli && !screenSize;
    EXPECT_EQ(fuzz::FuzzFlcConvert(seed.bytes.data(), seed.bytes.size()) > 0, !needsFit) << seed.name;
  }
}

TEST(FuzzRegressionsTest, FlcReaderRegressions) {
  const std::map<std::string, int> expected = {
      {"cut_brun.flc", -1},       {"huge_picture.flc", -1},    {"minimal_black.flc", 2},
      {"prefix_past_end.flc", -1}, {"ss2_last_pixel.flc", 1},   {"ss2_skip_below.flc", -1},
  };
  for (const auto& input : Regressions("flc_reader_fuzzer")) {
    ASSERT_TRUE(expected.contains(input.name)) << input.name << ": say what it gives here";
    EXPECT_EQ(fuzz::FuzzFlcReader(input.bytes.data(), input.bytes.size()), expected.at(input.name)) << input.name;
  }
}

TEST(FuzzRegressionsTest, FlcConvertRegressions) {
  const std::map<std::string, int> expected = {
      {"center_tall.flc", 2}, {"crop_slow_fli.fli", 1}, {"crop_cut.flc", -1}, {"none_minimal.flc", 0},
      {"scale_tiny.flc", 1},
  };
  for (const auto& input : Regressions("flc_convert_fuzzer")) {
    ASSERT_TRUE(expected.contains(input.name)) << input.name << ": say what it gives here";
    EXPECT_EQ(fuzz::FuzzFlcConvert(input.bytes.data(), input.bytes.size()), expected.at(input.name)) << input.name;
  }
}

}  // namespace
}  // namespace fliplay
