#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fli_fixture.h"
#include "fli_writer.h"
#include "process.h"

// The file the player opens is the file the user named, whatever the name and whatever the run
// creates beside it: each case plays one file of a folder full of look-alikes, with its trace
// written beside it, and is told apart by its frame count; every other file is left as it was.
namespace fliplay {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every file below `dir` with its bytes, the outputs left out.
std::map<std::string, std::string> Contents(const fs::path& dir, const std::vector<std::string>& outputs) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    const std::string name = fs::relative(it->path(), dir).string();
    if (std::find(outputs.begin(), outputs.end(), name) == outputs.end()) files[name] = Slurp(it->path());
  }
  return files;
}

// What a run showed: each frame's chunk bytes, which tell the files below apart.
std::string FramesIn(const fs::path& trace) {
  std::ifstream in(trace);
  std::string frames;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("{\"event\":\"frame\"")) continue;
    frames += line.substr(line.find("\"bytes\":")) + " ";
  }
  return frames;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Two kinds of animation, both of three frames: the named file, and look-alikes whose frames
// are larger.
enum Kind : uint16_t { kNamed, kDecoy };
std::vector<uint8_t> Fli(Kind kind) {
  std::vector<tools::Bytes> chunks = {tools::BlackChunk()};
  if (kind == kDecoy) chunks.push_back(tools::BlackChunk());
  const tools::Bytes frame = tools::Frame(chunks);
  return tools::AnimationFile({frame, frame, frame, frame}, 3, 5);
}

class PinnedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The frames a pass of each kind of file shows, from a run by a plain DOS name.
    for (uint16_t count : {kNamed, kDecoy}) {
      testing::TempDir plain;
      plain.Write("PLAIN.FLI", Fli(static_cast<Kind>(count)));
      const auto run = Play(plain.Path(), {"PLAIN"}, plain.Path() / "t");
      ASSERT_EQ(run.exitStatus, 0) << run.err;
      framesOf_[count] = FramesIn(plain.Path() / "t");
    }
    ASSERT_NE(framesOf_[kNamed], framesOf_[kDecoy]);
  }

  static testing::ProcessResult Play(const fs::path& cwd, const std::vector<std::string>& dosArguments,
                                     const fs::path& trace) {
    std::vector<std::string> args = {"--display=none", "--clock=virtual", "--passes=1", "--trace=" + trace.string()};
    args.insert(args.end(), dosArguments.begin(), dosArguments.end());
    return testing::RunProcess(FLIPLAY_BINARY, args, cwd);
  }
  // The same through a shell, for a file that is a pipe or standard input.
  static testing::ProcessResult PlayInShell(const fs::path& cwd, const std::string& dosArguments,
                                            const std::string& redirect, const fs::path& trace) {
    const std::string command = Quote(FLIPLAY_BINARY) + " --display=none --clock=virtual --passes=1 --trace=" +
                                Quote(trace.string()) + " " + dosArguments + " " + redirect;
    return testing::RunProcess("/bin/sh", {"-c", command}, cwd);
  }

  std::map<uint16_t, std::string> framesOf_;
  testing::TempDir dir_;
};

struct NameCase {
  const char* named;                 // the file the user names, below d/
  std::vector<const char*> decoys;   // files beside it that a wrong rule would play instead
  const char* typed;                 // the argument, from the working directory d/
  const char* trace = "trace.jsonl";  // written beside it, before the program opens its file
};

TEST_F(PinnedPathTest, EveryHostNamePlaysItsOwnFileAndTouchesNoOther) {
  // From the folder above the files' own, but for a name typed as at the DOS prompt.
  const NameCase cases[] = {
      {"intro", {"INTRO.FLI"}, "a/intro"},                  // no extension: not INTRO.FLI
      {"intro", {}, "a/intro", "a/INTRO.FLI"},              // ... nor the trace made by that name
      {"trail.", {"TRAIL.FLI", "trail"}, "a/trail."},       // a trailing dot
      {".hidden", {"HIDDEN.FLI"}, "a/.hidden"},             // a leading dot
      {"two..dots.fli", {"TWODOT~1.FLI", "twodots.fli"}, "a/two..dots.fli"},
      {"notanimat.fli", {"NOTANI~1.FLI"}, "a/notanimat.fli"},   // nine characters: an alias
      {"diebarney_DE.FLI", {"diebarney_AA.FLI", "diebarney_EN.FLI"}, "DIEBARNEY_DE.FLI"},  // another case
      {"sub/x.fli", {"x.fli", "sub/inner/x.fli"}, "a/link/../x.fli"},  // the kernel's "..", after the link
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.typed);
    testing::TempDir dir;
    const fs::path d = dir.Path();
    dir.Write(std::string("a/") + c.named, Fli(kNamed));
    for (const char* decoy : c.decoys) dir.Write(std::string("a/") + decoy, Fli(kDecoy));
    fs::create_directories(d / "a/sub/inner");
    fs::create_symlink("sub/inner", d / "a/link");
    const fs::path cwd = std::string_view(c.typed).find('/') == std::string_view::npos ? d / "a" : d;
    const auto before = Contents(d, {});
    const auto run = Play(cwd, {c.typed}, d / c.trace);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(FramesIn(d / c.trace), framesOf_[kNamed]) << run.err;
    EXPECT_EQ(Contents(d, {c.trace}), before);
  }
}

TEST_F(PinnedPathTest, OutputsThatWouldTakeTheAnimationsAliasChangeNothing) {
  // Created before the program opens its file, either output sorts before the animation and
  // would take its alias, DIEBAR~1.FLI, in a listing made then.
  for (const char* output : {"diebarney_AA.FLI", "DIEBAR~1.FLI.trace", "diebarney_00.fli"}) {
    SCOPED_TRACE(output);
    testing::TempDir dir;
    const fs::path d = dir.Path();
    dir.Write("diebarney_DE.FLI", Fli(kNamed));
    dir.Write("diebarney_EN.FLI", Fli(kDecoy));
    const auto before = Contents(d, {});
    const auto run = Play(d, {"-D", "diebarney_DE.FLI"}, d / output);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(FramesIn(d / output), framesOf_[kNamed]);
    EXPECT_EQ(Contents(d, {output}), before);
  }
}

TEST_F(PinnedPathTest, AFolderThatCannotBeListedPlaysByTheFilesNameOrItsPin) {
  const fs::path d = dir_.Path();
  dir_.Write("locked/LOCAL.FLI", Fli(kNamed));
  dir_.Write("locked/a long name.fli", Fli(kNamed));
  ::chmod(d.c_str(), 0755);
  ::chmod((d / "locked").c_str(), 0711);
  for (const char* name : {"LOCAL.FLI", "a long name.fli"}) {
    SCOPED_TRACE(name);
    const fs::path trace = d / ("trace-" + std::string(name).substr(0, 5));
    testing::ProcessResult run;
    if (::geteuid() == 0) {
      // The superuser lists any folder: play as nobody, who may only enter it.
      if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to play as an unprivileged user";
      ::chmod((d / "locked" / name).c_str(), 0666);
      ::chmod(d.parent_path().c_str(), 0755);
      const int fd = ::open(trace.c_str(), O_CREAT | O_WRONLY, 0666);
      ASSERT_GE(fd, 0);
      ::close(fd);
      ::chmod(trace.c_str(), 0666);
      run = testing::RunProcess("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", FLIPLAY_BINARY,
                                            "--display=none", "--clock=virtual", "--passes=1",
                                            "--trace=" + trace.string(), (d / "locked" / name).string()},
                                d);
    } else {
      run = Play(d, {(d / "locked" / name).string()}, trace);
    }
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(FramesIn(trace), framesOf_[kNamed]) << run.err;
  }
  ::chmod((d / "locked").c_str(), 0755);
}

TEST_F(PinnedPathTest, APathLongerThanPathMaxPlays) {
  // Folders of 200 characters, 25 deep: some 5,000 bytes, reached a folder at a time.
  const fs::path d = dir_.Path();
  int at = ::open(d.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  std::string relative;
  const std::string folder(200, 'f');
  for (int depth = 0; depth < 25; ++depth) {
    ASSERT_EQ(::mkdirat(at, folder.c_str(), 0755), 0);
    const int next = ::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    ASSERT_GE(next, 0);
    at = next;
    relative += folder + "/";
  }
  const auto bytes = Fli(kNamed);
  const int fd = ::openat(at, "deep animation.fli", O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  ::close(at);
  relative += "deep animation.fli";
  ASSERT_GT(relative.size(), static_cast<std::size_t>(PATH_MAX));
  const auto run = Play(d, {relative}, d / "trace.jsonl");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(FramesIn(d / "trace.jsonl"), framesOf_[kNamed]) << run.err;
  // Removing what the test made takes the same steps.
  EXPECT_EQ(testing::RunProcess("/bin/rm", {"-rf", folder}, d).exitStatus, 0);
}

TEST_F(PinnedPathTest, StandardInputAndAPipePlayFromMemory) {
  const fs::path d = dir_.Path();
  dir_.Write("named.fli", Fli(kNamed));
  dir_.Write("STDIN.FLI", Fli(kDecoy));
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0644), 0);
  const auto before = Contents(d, {});
  {
    const auto run = PlayInShell(d, "/dev/stdin", "< named.fli", d / "t1");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(FramesIn(d / "t1"), framesOf_[kNamed]) << run.err;
  }
  {
    const auto run = PlayInShell(d, "-D pipe", "& cat named.fli > pipe; wait $!", d / "t2");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(FramesIn(d / "t2"), framesOf_[kNamed]) << run.err;
  }
  EXPECT_EQ(Contents(d, {"t1", "t2"}), before);
}

TEST_F(PinnedPathTest, AnUnseekableFileLargerThanExtendedMemoryIsRefused) {
  // /dev/zero never ends: the host stops reading it at the most extended memory holds.
  const auto run = Play(dir_.Path(), {"/dev/zero"}, dir_.Path() / "t");
  EXPECT_EQ(run.exitStatus, 66);
  EXPECT_NE(run.err.find("fliplay: /dev/zero holds more than the 65535 KB"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir_.Path() / "t"));
}

}  // namespace
}  // namespace fliplay
