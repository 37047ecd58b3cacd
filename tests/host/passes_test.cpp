#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fli_fixture.h"
#include "fli_writer.h"
#include "playback_harness.h"
#include "process.h"

namespace fliplay {
namespace {

namespace fs = std::filesystem;

// The frame lines of a trace, and its exit code (-1 when it has none).
struct TraceSummary {
  int frames = 0;
  int exitCode = -1;
};

TraceSummary ReadTrace(const fs::path& trace) {
  TraceSummary s;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("{\"event\":\"frame\"")) ++s.frames;
    if (line.starts_with("{\"event\":\"exit\"")) s.exitCode = std::stoi(line.substr(line.find("\"code\":") + 7));
  }
  return s;
}

struct PassesCase {
  int frameCount;          // the header's FrameCount
  int passes;
  std::string file;        // the host file's name, in a folder of the test's
  std::string dosName;     // what the DOS command line names
  std::vector<std::string> dosOptions;
  int frames;              // the frames presented before the end
};

class PassesTest : public ::testing::TestWithParam<PassesCase> {};

// --passes=N ends the run as a key pressed while the last frame of pass N is on the screen
// would: frame 1, then N passes of FrameCount frames (one when FrameCount is 0).
TEST_P(PassesTest, EndsAfterWholePasses) {
  const PassesCase& c = GetParam();
  testing::TempDir dir;
  const int pictures = std::max(c.frameCount, 1);
  tools::Bytes file;
  if (c.frameCount == 0) {
    // Frame 1 and one more frame, which every pass plays.
    file = tools::AnimationFile({tools::Frame({}), tools::Frame({tools::BlackChunk()})}, 0, 2);
  } else {
    file = tools::WriteAnimation(testing::MovingBar(pictures), 2);
  }
  dir.Write(c.file, file);
  const fs::path trace = dir.Path() / "trace.jsonl";
  // A key long after the passes keeps a fault from looping for ever.
  std::vector<std::string> args = {"--display=none", "--clock=virtual", "--passes=" + std::to_string(c.passes),
                                   "--keys=f200:esc", "--trace=" + trace.string()};
  args.insert(args.end(), c.dosOptions.begin(), c.dosOptions.end());
  args.push_back(c.dosName);
  const auto r = testing::RunProcess(FLIPLAY_BINARY, args, dir.Path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const TraceSummary s = ReadTrace(trace);
  EXPECT_EQ(s.frames, c.frames);
  EXPECT_EQ(s.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassesTest,
    ::testing::Values(PassesCase{4, 1, "ANIM.FLI", "anim", {}, 1 + 4},
                      PassesCase{4, 2, "ANIM.FLI", "anim", {}, 1 + 2 * 4},
                      PassesCase{4, 3, "ANIM.FLI", "anim", {"-D"}, 1 + 3 * 4},
                      PassesCase{1, 2, "ANIM.FLI", "anim", {}, 1 + 2},
                      PassesCase{0, 2, "ANIM.FLI", "anim", {"-S1"}, 1 + 2},
                      // The file DOS finds: case ignored, a folder, .FLI added, options first.
                      PassesCase{3, 2, "Sub/Anim.fli", "sub\\anim", {"-s2", "-d"}, 1 + 2 * 3},
                      PassesCase{3, 2, "anim.flc", "ANIM.FLC", {}, 1 + 2 * 3},
                      PassesCase{3, 1, "Sub/A.FLI", "c:sub/a", {}, 1 + 3},
                      // FileName keeps 13 characters: LONGANIMATION, with no .FLI.
                      PassesCase{3, 1, "LONGANIMATION", "longanimation.fli", {}, 1 + 3}));

// A pass is what the player makes of it: a key event that leaves no keystroke (a shift key) ends
// the pass it falls in, and every pass after is one frame long; each still counts as one.
TEST(Passes, APassCutShortByAKeyEventCountsAsOne) {
  testing::TempDir dir;
  dir.Write("ANIM.FLI", tools::WriteAnimation(testing::MovingBar(4), 2));
  const fs::path trace = dir.Path() / "trace.jsonl";
  struct Case {
    std::string keys;
    int passes;
    int frames;
  };
  for (const Case& c : std::vector<Case>{
           // Frame 1; pass 1 ends after frame 3, where the shift is struck; passes 2 and 3 are
           // frame 2 each.
           {"--keys=f3:lshift", 3, 1 + 2 + 1 + 1},
           // Struck while frame 1 shows: pass 1 ends after frame 2, and so does every pass.
           {"--keys=f1:rshift", 4, 1 + 4},
           // After the last frame of pass 1: that pass is whole, the next one frame.
           {"--keys=f5:lshift", 2, 1 + 4 + 1},
       }) {
    const auto r = testing::RunProcess(FLIPLAY_BINARY, {"--display=none", "--clock=virtual", c.keys, "--keys=f200:esc",
                                                        "--passes=" + std::to_string(c.passes),
                                                        "--trace=" + trace.string(), "anim"},
                                       dir.Path());
    EXPECT_EQ(r.exitStatus, 0) << c.keys << ": " << r.err;
    EXPECT_EQ(ReadTrace(trace).frames, c.frames) << c.keys;
  }
}

// Without a file the player plays, there is no key to press: the player's own way out stands.
TEST(Passes, LeaveAPlayerThatDoesNotPlayToItself) {
  testing::TempDir dir;
  dir.Write("NOTFLI.FLI", std::vector<uint8_t>(200, 0));
  for (const std::string name : {"missing", "notfli"}) {
    const auto r = testing::RunProcess(FLIPLAY_BINARY, {"--display=none", "--clock=virtual", "--passes=2", name}, dir.Path());
    EXPECT_EQ(r.exitStatus, 0) << name;
    EXPECT_NE(r.err, "") << name;  // the player's own message
  }
  const auto r = testing::RunProcess(FLIPLAY_BINARY, {"--display=none", "--passes=0", "anim"}, dir.Path());
  EXPECT_EQ(r.exitStatus, 64);
  EXPECT_NE(r.err.find("--passes"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace fliplay
