#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fli_fixture.h"
#include "fli_writer.h"
#include "playback_harness.h"
#include "png_picture.h"
#include "process.h"

namespace fliplay {
namespace {

namespace fs = std::filesystem;

// The ClockTime of each frame line of a trace, in order.
std::vector<long> FrameTimes(const fs::path& trace) {
  std::vector<long> times;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("{\"event\":\"frame\"")) continue;
    const auto at = line.find("\"t\":");
    times.push_back(std::stol(line.substr(at + 4)));
  }
  return times;
}

// Headless in virtual time, the recording holds exactly the pictures the animation was made of,
// frame by frame through the ring frame, and the trace's frames are Speed apart.
TEST(BinaryRecording, GivesThePicturesTheAnimationWasMadeFrom) {
  testing::TempDir dir;
  const auto pictures = testing::MovingBar(4);
  dir.Write("ANIM.FLI", tools::WriteAnimation(pictures, 2));
  const fs::path frames = dir.Path() / "frames";
  const fs::path trace = dir.Path() / "trace.jsonl";
  const auto r = testing::RunProcess(
      FLIPLAY_BINARY,
      {"--display=none", "--clock=virtual", "--keys=f12:esc", "--record=" + frames.string(), "--trace=" + trace.string(), "anim"},
      dir.Path());
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "");
  for (int n = 1; n <= 12; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%06d.png", n);
    const tools::Picture seen = tools::ReadPngPicture(frames / name);
    const tools::Picture& made = pictures[(n - 1) % 4];
    EXPECT_EQ(seen.pixels, made.pixels) << name;
    EXPECT_EQ(seen.palette, made.palette) << name;
  }
  EXPECT_FALSE(fs::exists(frames / "000013.png"));

  const auto times = FrameTimes(trace);
  ASSERT_EQ(times.size(), 12u);
  // The header's speed, 2 x 65 units, from the third frame on: frame 2 follows frame 1 at once.
  for (std::size_t i = 2; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 130, 1) << "frame " << i + 1;
}

// Each scripted key fires at its own trigger: a frame key is not held up behind a clock key
// listed before it for a later moment.
TEST(BinaryRecording, ScriptedKeysFireOnOneTimeline) {
  testing::TempDir dir;
  dir.Write("ANIM.FLI", tools::WriteAnimation(testing::MovingBar(4), 2));
  for (const std::string keys : {"f5:esc,t100000:a", "t100000:a,f5:esc", "T100000:A,F5:Esc"}) {
    const fs::path trace = dir.Path() / "trace.jsonl";
    const auto r = testing::RunProcess(
        FLIPLAY_BINARY, {"--display=none", "--clock=virtual", "--keys=" + keys, "--trace=" + trace.string(), "anim"},
        dir.Path());
    ASSERT_EQ(r.exitStatus, 0) << keys << ": " << r.err;
    EXPECT_EQ(FrameTimes(trace).size(), 5u) << keys;
  }
}

}  // namespace
}  // namespace fliplay
