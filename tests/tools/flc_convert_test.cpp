#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "fli_convert.h"
#include "fli_fixture.h"
#include "playback_harness.h"
#include "flc_writer.h"
#include "png_picture.h"
#include "process.h"

// The conversion of FLC files into FLI: the pictures, the colours brought to 6 bits, the speed,
// the fits; then flimake --from and the player on the result, and flimake's output rules.
namespace fliplay {
namespace {

namespace fs = std::filesystem;
using testing::FlcImage;

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 6-bit palette the player shows for an 8-bit one, component by component: exact where the
// low two bits are zero, else the nearest (and 63 at the top).
tools::Palette SixBit(const tools::Palette8& p) {
  tools::Palette out{};
  for (int e = 0; e < 256; ++e) {
    for (int c = 0; c < 3; ++c) out[e][c] = static_cast<uint8_t>(std::min(63, (p[e][c] + 2) / 4));
  }
  return out;
}

// What each fit makes of a picture, pixel by pixel from its definition.
std::vector<uint8_t> Fitted(const FlcImage& image, tools::FitMode fit) {
  std::vector<uint8_t> out(64000, 0);
  const int w = image.width, h = image.height;
  // The scaled picture's size: the largest of the same aspect that fits 320 x 200, rounded.
  const double factor = std::min(320.0 / w, 200.0 / h);
  const int sw = static_cast<int>(std::lround(w * factor)), sh = static_cast<int>(std::lround(h * factor));
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      int sx = x, sy = y;
      if (fit == tools::FitMode::Center) {
        sx = x - (320 - w) / 2;
        sy = y - (200 - h) / 2;
      } else if (fit == tools::FitMode::Scale) {
        const int bx = x - (320 - sw) / 2, by = y - (200 - sh) / 2;
        if (bx < 0 || bx >= sw || by < 0 || by >= sh) continue;
        sx = static_cast<int>((bx + 0.5) * w / sw);  // the nearest pixel to the box's centre
        sy = static_cast<int>((by + 0.5) * h / sh);
      }
      if (sx >= 0 && sx < w && sy >= 0 && sy < h) out[std::size_t(y) * 320 + x] = image.pixels[std::size_t(sy) * w + sx];
    }
  }
  return out;
}

TEST(FlcConvert, ColoursToSixBits) {
  const std::pair<int, int> cases[] = {{0, 0}, {4, 1}, {252, 63}, {1, 0}, {2, 1}, {3, 1}, {5, 1}, {6, 2}, {253, 63}, {254, 63}, {255, 63}};
  for (auto [eight, six] : cases) EXPECT_EQ(tools::SixBitComponent(static_cast<uint8_t>(eight)), six) << eight;
}

TEST(FlcConvert, MillisecondsToSpeedUnits) {
  // 1/70 s is 14.29 ms.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {7, 1}, {14, 1}, {21, 1}, {22, 2}, {40, 3}, {50, 4},
                                                 {1000, 70}, {4294967295u, 300647711}};
  for (auto [ms, units] : cases) EXPECT_EQ(tools::SpeedUnitsFromMs(ms), units) << ms;
}

// A 320 x 200 FLC becomes an FLI of the same pictures in 6-bit colours, at its speed.
TEST(FlcConvert, KeepsThePicturesAndTellsOfRoundedColours) {
  const auto images = testing::FlcScenes(320, 200, 5);
  const auto flc = testing::WriteFlc(images, {.speedMs = 100, .prefix = true, .postageStamp = true,
                                              .deltas = {testing::FlcDelta::Ss2, testing::FlcDelta::Brun}});
  const auto result = tools::ConvertToFli(flc, tools::FitMode::None);
  ASSERT_EQ(result.status, tools::ConvertResult::Status::Converted) << result.message;
  EXPECT_EQ(result.frames, 5u);
  EXPECT_EQ(result.speed, 7) << "100 ms is 7/70 s";
  // The scenes' red is the entry number, green and blue vary: only entries whose components are
  // all multiples of 4 in every image are exact.
  uint32_t rounded = 0;
  for (int e = 0; e < 256; ++e) {
    bool inexact = false;
    for (const auto& image : images) {
      for (uint8_t c : image.palette[e]) inexact = inexact || c % 4 != 0;
    }
    rounded += inexact;
  }
  EXPECT_EQ(result.roundedEntries, rounded);
  ASSERT_EQ(result.notes.size(), 1u);
  EXPECT_EQ(result.notes[0], std::to_string(rounded) +
                                 " of 256 palette entries lost precision: their 8-bit colours were rounded to the VGA's 6 bits");
  // Read back (as an FLI), frame by frame through the ring frame.
  tools::FlcReader fli(result.fli);
  EXPECT_FALSE(fli.Header().IsFlc());
  EXPECT_EQ(fli.Header().frames, 5);
  for (std::size_t n = 0; n < 6; ++n) {
    ASSERT_TRUE(fli.HasNextFrame());
    fli.NextFrame();
    const FlcImage& image = images[n % 5];
    EXPECT_TRUE(fli.Picture().pixels == image.pixels) << n;
    const tools::Palette six = SixBit(image.palette);
    for (int e = 0; e < 256; ++e) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(fli.Picture().palette[e][c], six[e][c] << 2) << n << " " << e;
    }
  }
  EXPECT_FALSE(fli.HasNextFrame());
}

// Written again, an FLI keeps its pictures and its speed; a 64-level palette loses nothing.
TEST(FlcConvert, AnFliIsWrittenAgain) {
  std::vector<tools::Picture> pictures(3);
  for (int n = 0; n < 3; ++n) {
    for (int e = 0; e < 256; ++e) pictures[n].palette[e] = {static_cast<uint8_t>(e % 64), static_cast<uint8_t>(n), 9};
    for (std::size_t i = 0; i < 64000; ++i) pictures[n].pixels[i] = static_cast<uint8_t>((i / 320 + n * 10) % 50);
  }
  const auto fli = tools::WriteAnimation(pictures, 11);
  const auto result = tools::ConvertToFli(fli, tools::FitMode::None);
  ASSERT_EQ(result.status, tools::ConvertResult::Status::Converted) << result.message;
  EXPECT_EQ(result.roundedEntries, 0u);
  EXPECT_TRUE(result.notes.empty());
  EXPECT_EQ(result.fli, fli);
  // A speed the player stops on (above 504 units) is written as its longest delay.
  auto slow = fli;
  slow[16] = 600 & 0xFF;
  slow[17] = 600 >> 8;
  const auto slowResult = tools::ConvertToFli(slow, tools::FitMode::None);
  ASSERT_EQ(slowResult.status, tools::ConvertResult::Status::Converted) << slowResult.message;
  EXPECT_EQ(slowResult.speed, 504);
  EXPECT_EQ(slowResult.notes, std::vector<std::string>{"the header's speed 600 is above the player's longest delay, 504: written as 504"});
}

// The pictures of an FLI are the player's: a size field that disagrees with its payload, which
// the player passes over, changes nothing; a file the player stops on is refused with its stop.
TEST(FlcConvert, AnFliIsTakenAsThePlayerShowsIt) {
  const auto pictures = testing::MovingBar(2);
  tools::Picture black;
  black.palette = pictures[0].palette;
  // Frame 2 clears the picture with an FLI_BLACK chunk whose size field claims 1000 bytes.
  const auto odd = tools::AnimationFile({tools::Frame({tools::ColorChunk(tools::ColorChanges(nullptr, pictures[0].palette)),
                                                       tools::CopyChunk(pictures[0].pixels)}),
                                         tools::Frame({tools::ChunkWithSize(tools::kBlackType, 1000, {})}),
                                         tools::Frame({tools::CopyChunk(pictures[0].pixels)})},
                                        2, 4);
  EXPECT_THROW(
      {
        tools::FlcReader reader(odd);
        while (reader.HasNextFrame()) reader.NextFrame();
      },
      tools::FlcError)
      << "our reader goes by the size field";
  auto result = tools::ConvertToFli(odd, tools::FitMode::None);
  ASSERT_EQ(result.status, tools::ConvertResult::Status::Converted) << result.message;
  EXPECT_EQ(result.fli, tools::WriteAnimation({pictures[0], black}, 4));

  const auto fli = tools::WriteAnimation(testing::MovingBar(3), 4);
  auto cut = fli;
  const std::size_t frame1 = cut[128] | cut[129] << 8 | cut[130] << 16;
  cut.resize(128 + frame1 + 20);
  result = tools::ConvertToFli(cut, tools::FitMode::None);
  EXPECT_EQ(result.status, tools::ConvertResult::Status::Unreadable);
  EXPECT_TRUE(result.message.starts_with("fliplay ends after 1 of its 3 frames, with exit status 100 (Runtime error 100 at "))
      << result.message;
}

TEST(FlcConvert, OtherSizesNeedAFit) {
  const auto flc = testing::WriteFlc(testing::FlcScenes(640, 480, 2), {});
  const auto result = tools::ConvertToFli(flc, tools::FitMode::None);
  EXPECT_EQ(result.status, tools::ConvertResult::Status::NeedsFit);
  EXPECT_EQ(result.message, "the picture is 640 x 480, not 320 x 200: choose --fit=center, --fit=crop or --fit=scale");
  EXPECT_TRUE(result.fli.empty());
}

TEST(FlcConvert, FaultsAreNamed) {
  auto flc = testing::WriteFlc(testing::FlcScenes(320, 200, 3), {});
  flc[6] = 9;  // the header counts 9 frames; the file has 3 and the ring frame
  auto result = tools::ConvertToFli(flc, tools::FitMode::None);
  EXPECT_EQ(result.status, tools::ConvertResult::Status::Unreadable);
  EXPECT_EQ(result.message, "the file ends after frame 4; the header counts 9 frames");
  flc.resize(1000);
  result = tools::ConvertToFli(flc, tools::FitMode::None);
  EXPECT_EQ(result.status, tools::ConvertResult::Status::Unreadable);
  EXPECT_NE(result.message.find("frame 1 at 128: its size"), std::string::npos) << result.message;
}

// Each fit, by the function and by the whole road: flimake --from, then the player's recording.
struct FitCase {
  const char* name;
  int width, height;
  tools::FitMode fit;
  const char* option;
};
const FitCase kFits[] = {
    {"screen_size", 320, 200, tools::FitMode::None, nullptr},
    {"large_center", 640, 480, tools::FitMode::Center, "--fit=center"},
    {"large_crop", 640, 480, tools::FitMode::Crop, "--fit=crop"},
    {"large_scale", 640, 480, tools::FitMode::Scale, "--fit=scale"},
    {"small_center", 161, 99, tools::FitMode::Center, "--fit=center"},
    {"small_scale", 161, 99, tools::FitMode::Scale, "--fit=scale"},
    {"tall_scale", 100, 300, tools::FitMode::Scale, "--fit=scale"},
};

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, PicturesAreFitted) {
  const FitCase& c = GetParam();
  const auto images = testing::FlcScenes(c.width, c.height, 3);
  for (const FlcImage& image : images) {
    tools::FlcPicture picture{image.width, image.height, image.pixels, image.palette};
    const auto fitted = c.fit == tools::FitMode::None ? picture.pixels : tools::FitPicture(picture, c.fit);
    EXPECT_TRUE(fitted == Fitted(image, c.fit));
  }
}

TEST_P(FitTest, ThePlayerShowsTheFramesConverted) {
  const FitCase& c = GetParam();
  testing::TempDir dir;
  const auto images = testing::FlcScenes(c.width, c.height, 3);
  dir.Write("anim.flc", testing::WriteFlc(images, {.speedMs = 60, .deltas = {testing::FlcDelta::Ss2, testing::FlcDelta::Lc}}));
  std::vector<std::string> args;
  if (c.option) args.push_back(c.option);
  args.insert(args.end(), {"--from=anim.flc", "OUT.FLI"});
  const auto made = testing::RunProcess(FLIMAKE_BINARY, args, dir.Path());
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  EXPECT_NE(made.err.find("palette entries lost precision"), std::string::npos) << made.err;
  const auto played = testing::RunProcess(
      FLIPLAY_BINARY, {"--clock=virtual", "--display=none", "--record=frames", "--passes=1", "out.fli"}, dir.Path());
  ASSERT_EQ(played.exitStatus, 0) << played.err;
  // Frame 1, the pass's frames 2 and 3, and the ring frame back to the first picture.
  for (int n = 1; n <= 4; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%06d.png", n);
    const tools::Picture seen = tools::ReadPngPicture(dir.Path() / "frames" / name);
    const FlcImage& image = images[(n - 1) % 3];
    EXPECT_TRUE(seen.pixels == Fitted(image, c.fit)) << name;
    EXPECT_TRUE(seen.palette == SixBit(image.palette)) << name;
  }
  EXPECT_FALSE(fs::exists(dir.Path() / "frames" / "000005.png"));
}

INSTANTIATE_TEST_SUITE_P(Fits, FitTest, ::testing::ValuesIn(kFits), [](const auto& info) { return std::string(info.param.name); });

// --- flimake's command line and its outputs --------------------------------------------------

struct Flimake {
  testing::TempDir dir;
  testing::ProcessResult Run(const std::vector<std::string>& args) const {
    return testing::RunProcess(FLIMAKE_BINARY, args, dir.Path());
  }
};

std::size_t Hash(const fs::path& path) {
  const auto bytes = ReadAll(path);
  return std::hash<std::string_view>()({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// Each refusal ends with 64 and one line, and leaves every file as it was.
TEST(FlimakeFrom, RefusalsLeaveTheInputsAsTheyWere) {
  Flimake f;
  const auto frame = tools::Picture{};
  f.dir.Write("anim.flc", testing::WriteFlc(testing::FlcScenes(640, 480, 2), {}));
  f.dir.Write("small.flc", testing::WriteFlc(testing::FlcScenes(320, 200, 2), {}));
  const auto png = [&](const std::string& name) {
    // An indexed PNG of 320 x 200: a frame of the player's recording.
    f.dir.Write("one.fli", tools::WriteAnimation({frame}, 1));
    const auto r = testing::RunProcess(FLIPLAY_BINARY, {"--clock=virtual", "--display=none", "--record=rec", "--passes=1", "one.fli"},
                                       f.dir.Path());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    fs::copy_file(f.dir.Path() / "rec" / "000001.png", f.dir.Path() / name, fs::copy_options::overwrite_existing);
  };
  png("f1.png");
  png("f2.png");
  ASSERT_EQ(::link((f.dir.Path() / "small.flc").c_str(), (f.dir.Path() / "linked.fli").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"f1.png", "f2.png"}, "flimake: refusing to write f1.png: "},
      {{"out.PNG", "f1.png"}, "flimake: refusing to write out.PNG: "},
      {{"--from=small.flc", "x.png"}, "flimake: refusing to write x.png: "},
      {{"F1.PNG.fli", "f1.png"}, ""},  // not refused: another name
      {{"--from=small.flc", "SMALL.FLC"}, "flimake: refusing to write SMALL.FLC: it is the input small.flc"},
      {{"--from=small.flc", "linked.fli"}, "flimake: refusing to write linked.fli: it is the input small.flc"},
      {{"./F2.png.fli", "f1.png", "./f2.png.fli"}, "flimake: refusing to write ./F2.png.fli: it is the input ./f2.png.fli"},
      {{"--from=anim.flc", "big.fli"},
       "flimake: anim.flc: the picture is 640 x 480, not 320 x 200: choose --fit=center, --fit=crop or --fit=scale"},
  };
  fs::copy_file(f.dir.Path() / "f2.png", f.dir.Path() / "f2.png.fli");
  std::map<std::string, std::size_t> before;
  for (const auto& entry : fs::directory_iterator(f.dir.Path())) {
    if (entry.is_regular_file()) before[entry.path().filename().string()] = Hash(entry.path());
  }
  for (const Case& c : cases) {
    const auto r = f.Run(c.args);
    if (c.line.empty()) {
      EXPECT_EQ(r.exitStatus, 0) << c.args[0] << ": " << r.err;
      fs::remove(f.dir.Path() / c.args[0]);
      continue;
    }
    EXPECT_EQ(r.exitStatus, 64) << c.args[0];
    EXPECT_EQ(r.err.substr(0, c.line.size()), c.line) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  for (const auto& [name, hash] : before) EXPECT_EQ(Hash(f.dir.Path() / name), hash) << name;
  EXPECT_FALSE(fs::exists(f.dir.Path() / "big.fli"));
  EXPECT_FALSE(fs::exists(f.dir.Path() / "x.png"));
}

// The output is made under a temporary name and renamed into place: a file it replaces is not
// written into (a hard link to it keeps the old bytes), a failed conversion leaves it alone, and
// no temporary is left behind.
TEST(FlimakeFrom, ReplacesTheOutputWhole) {
  Flimake f;
  f.dir.Write("anim.flc", testing::WriteFlc(testing::FlcScenes(320, 200, 2), {}));
  auto bad = testing::WriteFlc(testing::FlcScenes(320, 200, 2), {});
  bad.resize(bad.size() - 10);
  f.dir.Write("cut.flc", bad);
  const auto old = f.dir.Write("out.fli", {1, 2, 3});
  ASSERT_EQ(::link(old.c_str(), (f.dir.Path() / "old.fli").c_str()), 0);
  auto r = f.Run({"--from=cut.flc", "out.fli"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("flimake: cut.flc: frame 3 at "), std::string::npos) << r.err;
  EXPECT_EQ(ReadAll(old), (std::vector<uint8_t>{1, 2, 3}));
  r = f.Run({"--speed=3", "--from=anim.flc", "out.fli"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const auto written = ReadAll(old);
  ASSERT_GT(written.size(), 128u);
  EXPECT_EQ(written[16], 3) << "--speed sets the header's speed";
  EXPECT_EQ(ReadAll(f.dir.Path() / "old.fli"), (std::vector<uint8_t>{1, 2, 3}));
  for (const auto& entry : fs::directory_iterator(f.dir.Path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

TEST(FlimakeFrom, LongDelaysAndCommandLines) {
  Flimake f;
  f.dir.Write("slow.flc", testing::WriteFlc(testing::FlcScenes(320, 200, 1, true), {.speedMs = 10000}));
  auto r = f.Run({"--from=slow.flc", "slow.fli"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "flimake: slow.flc: the speed of 10000 ms a frame is longer than the player's longest delay, "
                   "504/70 s: written as 504\n");
  const auto slow = ReadAll(f.dir.Path() / "slow.fli");
  EXPECT_EQ(slow[16] | slow[17] << 8, 504);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--from=slow.flc"}, {"--from=slow.flc", "a.fli", "b.fli"}, {"--fit=wide", "--from=slow.flc", "a.fli"},
           {"--fit=scale", "a.fli", "f.png"}}) {
    r = f.Run(args);
    EXPECT_EQ(r.exitStatus, 64) << args[0];
    EXPECT_NE(r.err.find("Try 'flimake --help'."), std::string::npos) << r.err;
  }
  r = f.Run({"--from=missing.flc", "a.fli"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "flimake: missing.flc: cannot open\n");
}

}  // namespace
}  // namespace fliplay
