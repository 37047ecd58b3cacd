/*
 * Runs the fliplay binary as a child process on animation files named in several ways and checks
 * its exit status, both output streams and the trace it leaves. For each table row a fresh Folders
 * tree is built, the program is started inside its elsewhere folder, and the trace is read back
 * once the process has ended. The virtual clock, the absent display and an Esc scripted for frame
 * 2 let a run that plays end by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fli_fixture.h"
#include "process.h"

namespace fliplay {
namespace {

namespace fs = std::filesystem;

// Animations in a folder of their own, played from another: T/anims and T/elsewhere.
struct Folders {
  Folders() {
    for (const char* name : {"anims/diebarney_DE.FLI", "anims/Die Barney \xC3\xBCnd Co.Fli", "anims/my anim.FLI",
                             "anims/read only animation.fli", "elsewhere/INTRO.FLI"}) {
      dir.Write(name, testing::MakeFli({.frameCount = 3}));
    }
    // The name ends in .fli but the mark is replaced, so the program has to judge this file by its
    // content.
    dir.Write("anims/notreally_a_fli.fli", testing::MakeFli({.magic = {0x12, 0x34}}));
    // The file has to exist before it can be made read-only, so the optional is filled here and
    // not in an initializer. As the later member, readOnly is destroyed before dir, while the
    // folder is still there.
    readOnly.emplace(dir.Path() / "anims/read only animation.fli");
  }
  testing::TempDir dir;
  std::optional<testing::UnwritableFile> readOnly;
};

// A file that cannot be opened gives an empty vector, which the test's ASSERT_FALSE catches before
// it touches front().
std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct PathCase {
  std::vector<std::string> dosArguments;  // "<T>" stands for the folders' absolute path
  const char* stderrText;                 // all of standard error
  const char* file;                       // the trace's file, below T; "" for null
  bool plays;
};

class HostPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(HostPathTest, PlaysAnyFileByItsPathAsDosWouldByItsShortName) {
  const PathCase& c = GetParam();
  Folders folders;
  const fs::path& t = folders.dir.Path();
  const fs::path trace = t / "trace.jsonl";
  std::vector<std::string> args = {"--display=none", "--clock=virtual", "--keys=f2:esc", "--trace=" + trace.string()};
  for (std::string a : c.dosArguments) {
    // The temporary folder is not known when the table is built, so a row holds a mark instead.
    // Dropping its three characters turns "<T>/anims/x" into T followed by "/anims/x".
    if (a.starts_with("<T>")) a = t.string() + a.substr(3);
    args.push_back(a);
  }
  const auto run = testing::RunProcess(FLIPLAY_BINARY, args, t / "elsewhere");
  // A file that is refused also ends with status 0; the difference shows in standard error and in
  // the number of frames.
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, c.stderrText);
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> lines = Lines(trace);
  ASSERT_FALSE(lines.empty());
  // The trace names the file by its host path, whatever DOS called it.
  const std::string file = *c.file ? "\"" + (t / c.file).string() + "\"" : "null";
  // Only the two ends of the line are compared, which leaves the value of t open.
  EXPECT_TRUE(lines.front().starts_with("{\"event\":\"start\",\"t\":")) << lines.front();
  EXPECT_TRUE(lines.front().ends_with(",\"file\":" + file + "}")) << lines.front();
  const auto frames = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("{\"event\":\"frame\"");
  });
  // The files hold three frames and Esc goes in after the second, so two frame events are written;
  // a refused file writes none.
  EXPECT_EQ(frames, c.plays ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostPathTest,
    ::testing::Values(
        PathCase{{"-D", "../anims/diebarney_DE.FLI"}, "", "anims/diebarney_DE.FLI", true},
        PathCase{{"../anims/diebarney_DE.FLI"}, "", "anims/diebarney_DE.FLI", true},
        PathCase{{"-S1", "../anims/../anims/diebarney_DE.FLI"}, "", "anims/diebarney_DE.FLI", true},
        PathCase{{"<T>/anims/Die Barney \xC3\xBCnd Co.Fli"}, "", "anims/Die Barney \xC3\xBCnd Co.Fli", true},
        PathCase{{"-D", "../anims/my anim.FLI"}, "", "anims/my anim.FLI", true},
        // The program's messages name the short name it was given.
        PathCase{{"../anims/notreally_a_fli.fli"},
                 "Hey Dude !!! 'NOTREA~1.FLI' is not a .FLI file .\nfliplay: ../anims/notreally_a_fli.fli has no FLI "
                 "mark (AF11h at byte 4): it is not an FLI animation\n",
                 "anims/notreally_a_fli.fli", false},
        PathCase{{"-D", "../anims/read only animation.fli"},
                 "ERRor! Can not open File 'READON~1.FLI'.\nfliplay: ../anims/read only animation.fli has no write "
                 "permission, which DOS takes for its read-only attribute, and the player opens its file for writing "
                 "too; 'chmod u+w ../anims/read only animation.fli' makes it playable\n",
                 "anims/read only animation.fli", false},
        // A path that names nothing reaches the program unchanged, and so does a DOS name here.
        PathCase{{"../anims/missing_long_name.fli"},
                 "ERRor! Can not open File '../ANIMS/MISS'.\nfliplay: ../anims/missing_long_name.fli: no such file\n", "",
                 false},
        PathCase{{"intro"}, "", "elsewhere/INTRO.FLI", true},
        PathCase{{"-D", "Intro"}, "", "elsewhere/INTRO.FLI", true},
        PathCase{{"nope"}, "ERRor! Can not open File 'NOPE.FLI'.\nfliplay: nope: no such file\n", "", false}));

}  // namespace
}  // namespace fliplay
