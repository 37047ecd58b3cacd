#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/animation_file.h"
#include "host/options.h"
#include "machine/host_files.h"

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

// The user's files; the player is started in /home/u/elsewhere.
struct UserFiles {
  UserFiles() {
    for (const char* f : {"/home/u/anims/diebarney_DE.FLI", "/home/u/anims/Die Barney_D\xC3\x89.fli",
                          "/home/u/anims/Intro.Fli", "/home/u/anims/x.fli", "/home/u/a/x.fli", "/home/u/elsewhere/INTRO.FLI",
                          "/home/u/elsewhere/intro", "/home/u/elsewhere/local_long_name.fli",
                          "/home/u/show-intro/clip.fli", "/home/u/elsewhere/only"}) {
      files.AddFile(f, {1, 2, 3});
    }
    files.AddFolder("/home/u/elsewhere/a folder");
    files.SetWorkingDirectory("/home/u/elsewhere");
  }
  machine::MemoryHostFiles files;
};

struct FindCase {
  std::vector<std::string> dosArguments;
  const char* tail;      // the command tail the program gets
  const char* hostPath;  // the file it will open, "" for none
  const char* dosFolder; // "" when DOS's current directory stays the working directory
};

class FindAnimationTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindAnimationTest, PassesAHostPathAsItsShortNameAndKeepsDosNames) {
  const FindCase& c = GetParam();
  UserFiles user;
  std::vector<std::string> args = {"--display=none"};
  args.insert(args.end(), c.dosArguments.begin(), c.dosArguments.end());
  const CommandLineOutcome o = ParseHostCommandLine(args, user.files);
  ASSERT_EQ(o.action, CommandLineOutcome::Action::Run) << o.message;
  EXPECT_EQ(o.options.commandTail, c.tail);
  EXPECT_EQ(o.options.animation.hostPath, fs::path(c.hostPath));
  EXPECT_EQ(o.options.Settings().currentDirectory, fs::path(c.dosFolder));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindAnimationTest,
    ::testing::Values(
        // By a host path DOS cannot take: from the file's folder, by its short name.
        FindCase{{"../anims/diebarney_DE.FLI"}, " DIEBAR~2.FLI", "/home/u/anims/diebarney_DE.FLI", "/home/u/anims"},
        FindCase{{"-D", "-s3", "/home/u/anims/diebarney_DE.FLI", "more"}, " -D -s3 DIEBAR~2.FLI more",
                 "/home/u/anims/diebarney_DE.FLI", "/home/u/anims"},
        // Numbered in byte order: "D" before "d".
        FindCase{{"../anims/Die Barney_D\xC3\x89.fli"}, " DIEBAR~1.FLI", "/home/u/anims/Die Barney_D\xC3\x89.fli",
                 "/home/u/anims"},
        FindCase{{"./../anims/../anims/Intro.Fli"}, " Intro.Fli", "/home/u/anims/Intro.Fli", "/home/u/anims"},
        FindCase{{"local_long_name.fli"}, " LOCAL_~1.FLI", "/home/u/elsewhere/local_long_name.fli",
                 "/home/u/elsewhere"},
        // "-I" in a folder's name is no business of the program's.
        FindCase{{"../show-intro/clip.fli"}, " clip.fli", "/home/u/show-intro/clip.fli", "/home/u/show-intro"},
        // What DOS opens itself keeps DOS's rules: a DOS name here (with .FLI added), a short path.
        FindCase{{"intro"}, " intro", "/home/u/elsewhere/INTRO.FLI", ""},
        FindCase{{"Intro.fli"}, " Intro.fli", "/home/u/elsewhere/INTRO.FLI", ""},
        FindCase{{"../a/x.fli"}, " ../a/x.fli", "/home/u/a/x.fli", ""},
        // One the program would cut to 13 characters is no DOS name.
        FindCase{{"../anims/x.fli"}, " x.fli", "/home/u/anims/x.fli", "/home/u/anims"},
        // DOS would look for ONLY.FLI; the file without an extension is given as DOS needs it typed.
        FindCase{{"only"}, " only.", "/home/u/elsewhere/only", "/home/u/elsewhere"},
        // Nothing to find: the argument goes to the program as it is.
        FindCase{{"../anims/missing_long_name.fli"}, " ../anims/missing_long_name.fli", "", ""},
        FindCase{{"a folder"}, " a folder", "", ""},
        FindCase{{"-D"}, " -D", "", ""},
        // A DOS argument is the program's words: in "-D x" the file argument is x, no host path.
        FindCase{{"-D ../anims/diebarney_DE.FLI"}, " -D ../anims/diebarney_DE.FLI", "", ""}));

TEST(FindAnimationTest, APathLongerThanDosTakesPlaysByItsShortName) {
  UserFiles user;
  const std::string folder = "/home/u/" + std::string(150, 'd');
  user.files.AddFile(folder + "/a very long name of an animation.fli", {1});
  const CommandLineOutcome o = ParseHostCommandLine({"-D", folder + "/a very long name of an animation.fli"}, user.files);
  ASSERT_EQ(o.action, CommandLineOutcome::Action::Run) << o.message;
  EXPECT_EQ(o.options.commandTail, " -D AVERYL~1.FLI");
  // A missing one of that length is still too long for DOS.
  EXPECT_EQ(ParseHostCommandLine({folder + "/nope.fli"}, user.files).exitStatus, kExitTailTooLong);
}

TEST(NameTextTest, KeepsUtf8AndMarksStrayBytes) {
  EXPECT_EQ(NameText("Die Barney_D\xC3\x89.fli"), "Die Barney_D\xC3\x89.fli");
  EXPECT_EQ(NameText("\xF0\x9F\x8E\x9E.fli"), "\xF0\x9F\x8E\x9E.fli");
  EXPECT_EQ(NameText("a\xE9.fli"), "a\xEF\xBF\xBD.fli");            // Latin-1
  EXPECT_EQ(NameText("\xC3"), "\xEF\xBF\xBD");                       // cut short
  EXPECT_EQ(NameText("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");       // overlong
  EXPECT_EQ(NameText("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
}

}  // namespace
}  // namespace fliplay::host
