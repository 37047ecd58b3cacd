#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fli_fixture.h"
#include "fli_writer.h"
#include "host/animation_file.h"
#include "host/outputs/output_guard.h"
#include "machine/host_files.h"
#include "playback_harness.h"
#include "process.h"

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A folder with the animation anim.fli, links to it and files that only look like it.
class GuardFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("anim.fli", testing::MakeFli({}));
    dir_.Write("other.fli", testing::MakeFli({}));
    dir_.Write("sub/anim.fli", testing::MakeFli({}));
    fs::create_hard_link(Path("anim.fli"), Path("hard.fli"));
    fs::create_symlink("anim.fli", Path("sym.fli"));
    fs::create_symlink("sym.fli", Path("symsym.fli"));
    fs::create_symlink("ANIM.FLI", Path("dangling.fli"));    // writing it creates ANIM.FLI here
    fs::create_symlink("sub/ANIM.FLI", Path("far.fli"));     // ... or there
  }
  fs::path Path(const std::string& relative) const { return dir_.Path() / relative; }

  testing::TempDir dir_;
};

TEST_F(GuardFolder, RefusesEveryNameOfTheAnimationAndOnlyThose) {
  const struct {
    const char* output;
    bool refused;
  } cases[] = {
      {"anim.fli", true},
      {"hard.fli", true},
      {"sym.fli", true},
      {"symsym.fli", true},
      {"sub/../anim.fli", true},
      {"./sub/.././anim.fli", true},
      {"ANIM.FLI", true},       // a new name DOS takes for the animation's
      {"Anim.Fli", true},
      {"dangling.fli", true},
      {"other.fli", false},
      {"new.fli", false},
      {"anim.fli.trace", false},
      {"sub/anim.fli", false},  // another file of the same name
      {"sub/ANIM.FLI", false},  // another folder
      {"far.fli", false},
      {"sub", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WritesOverAnimation(Path("anim.fli"), Path(c.output)), c.refused) << c.output;
  }
  // However the animation itself was named.
  EXPECT_TRUE(WritesOverAnimation(Path("sub/../symsym.fli"), Path("hard.fli")));
  EXPECT_TRUE(WritesOverAnimation(Path("hard.fli"), Path("anim.fli")));
}

TEST_F(GuardFolder, TheRefusalNamesBothFiles) {
  const OutputGuard guard(Path("anim.fli"));
  const std::string refusal = guard.Refusal("the trace file", Path("hard.fli"));
  EXPECT_NE(refusal.find("the trace file " + Path("hard.fli").string()), std::string::npos) << refusal;
  EXPECT_NE(refusal.find(Path("anim.fli").string()), std::string::npos) << refusal;
  EXPECT_EQ(guard.Refusal("the trace file", Path("other.fli")), "");
  EXPECT_EQ(OutputGuard().Refusal("the trace file", Path("anim.fli")), "") << "no animation, nothing to refuse";
}

// The animation the guard keeps from harm is the file the program opens.
TEST(FindAnimation, IsTheFileTheProgramOpens) {
  machine::MemoryHostFiles files;
  for (const char* name : {"anim.fli", "Movie.FLI", "README", "sub/Deep.fli", "000003.png", "LONGANIMATION",
                           "longanimatio.fli"}) {
    files.AddFile(fs::path("/w") / name, testing::MakeFli({}));
  }
  files.SetWorkingDirectory("/w");
  const struct {
    std::vector<std::string> dosArguments;
    const char* found;  // nullptr: none
  } cases[] = {
      {{"anim"}, "anim.fli"},
      {{"-D", "-S5", "ANIM"}, "anim.fli"},        // options first, any case, .FLI added
      {{"-d", "movie.fli", "-N"}, "Movie.FLI"},   // the first argument without "-" is the file
      {{"sub\\deep"}, "sub/Deep.fli"},
      {{"C:\\W\\ANIM.FLI"}, "anim.fli"},
      {{"C:anim"}, "anim.fli"},
      {{".\\anim.fli"}, "anim.fli"},
      {{"C:SUB/../anim.FLI"}, nullptr},           // cut to 13 characters: C:SUB/../ANIM
      {{"000003.PNG"}, "000003.png"},
      {{"longanimation"}, "LONGANIMATION"},       // cut to 13: ".FLI" is added and cut away again
      {{"longanimatio"}, nullptr},                // LONGANIMATIO.FLI cut to 13: LONGANIMATIO.
      {{"readme."}, "README"},                    // an empty extension: "README." is "README"
      {{"readme"}, nullptr},                      // README.FLI
      {{"missing"}, nullptr},
      {{"-D", "-S1"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    const fs::path found = FindAnimationFile(c.dosArguments, files).hostPath;
    EXPECT_EQ(found, c.found ? fs::path("/w") / c.found : fs::path()) << ::testing::PrintToString(c.dosArguments);
  }
}

struct Stamp {
  std::string bytes;
  timespec mtime{};
};

Stamp StampOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {Slurp(p), st.st_mtim};
}

// Each run would write the animation under another name; it is refused before the program
// starts and leaves the animation as it was, to the byte and the modification time.
TEST(OutputCollision, RunsThatWouldWriteTheAnimationAreRefused) {
  const struct {
    const char* what;
    const char* animation;   // its name in the folder
    const char* dosName;     // the DOS argument
    const char* link;        // "" or "hard:NAME", "sym:NAME": made in the folder first
    const char* option;
    const char* output;      // the output file the refusal names
  } cases[] = {
      {"trace onto the animation", "anim.fli", "anim", "", "--trace=anim.fli", "anim.fli"},
      {"trace onto a hard link", "anim.fli", "anim", "hard:copy.fli", "--trace=copy.fli", "copy.fli"},
      {"trace onto a symbolic link", "anim.fli", "anim", "sym:link.fli", "--trace=link.fli", "link.fli"},
      {"trace by a name in another case", "anim.fli", "anim", "", "--trace=ANIM.FLI", "ANIM.FLI"},
      {"trace through ..", "anim.fli", "anim", "", "--trace=frames/../anim.fli", "frames/../anim.fli"},
      // A long name, given by its host path: the name ignoring case is the animation's too.
      {"trace by a long name in another case", "diebarney_DE.FLI", "diebarney_DE.FLI", "",
       "--trace=DIEBARNEY_DE.FLI", "DIEBARNEY_DE.FLI"},
      // A file of that name would be the one the program opens by the short name it is given.
      {"trace by the animation's short name", "die barney anim.fli", "die barney anim.fli", "",
       "--trace=DieBar~1.fli", "DieBar~1.fli"},
      {"recording into the folder of an animation named like a frame", "000003.png", "000003.png", "",
       "--record=.", "000003.png"},
      {"recording of a frame name in another case", "000002.PNG", "000002.png", "", "--record=.", "000002.png"},
      {"recording next to a hard link named like a frame", "anim.fli", "anim", "hard:frames/000002.png",
       "--record=frames", "000002.png"},
      {"video onto an animation named like one", "anim.gif", "anim.gif", "", "--record=ANIM.GIF", "ANIM.GIF"},
      {"video onto a symbolic link", "anim.fli", "anim", "sym:link.mkv", "--record=link.mkv", "link.mkv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path animation = dir.Write(c.animation, tools::WriteAnimation(testing::MovingBar(4), 1));
    fs::create_directories(dir.Path() / "frames");
    const std::string link = c.link;
    if (link.starts_with("hard:")) fs::create_hard_link(animation, dir.Path() / link.substr(5));
    if (link.starts_with("sym:")) fs::create_symlink(c.animation, dir.Path() / link.substr(4));
    // An mtime in the past, so a write now could not leave it the same.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, animation.c_str(), past, 0), 0);
    const Stamp before = StampOf(animation);
    const auto entries = [&] {
      std::vector<fs::path> names;
      for (const auto& e : fs::recursive_directory_iterator(dir.Path())) names.push_back(e.path());
      std::sort(names.begin(), names.end());
      return names;
    };
    const auto entriesBefore = entries();

    const auto r = testing::RunProcess(
        FLIPLAY_BINARY, {"--display=none", "--clock=virtual", "--keys=f8:esc", c.option, c.dosName}, dir.Path());
    EXPECT_EQ(r.exitStatus, 70);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.output), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(fs::path(c.animation).filename().string() + "\n"), std::string::npos)
        << "the line ends with the animation's name: " << r.err;

    const Stamp after = StampOf(animation);
    EXPECT_TRUE(after.bytes == before.bytes) << "the animation's bytes changed";
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    EXPECT_EQ(entries(), entriesBefore) << "nothing is created";
  }
}

}  // namespace
}  // namespace fliplay::host
