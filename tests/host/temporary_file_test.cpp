#include "host/outputs/temporary_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "fli_fixture.h"
#include "host/outputs/png_record.h"

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

// A name as long as the file system takes gives a temporary that fits too, cut in the name and
// never inside a character; a short name keeps all of itself.
TEST(TemporaryFile, FitsTheNameLimitWhateverTheOutputsName) {
  testing::TempDir dir;
  const std::string e = "\xC3\xA9";  // é, two bytes
  for (const std::string& name : {std::string("v.mkv"), std::string(250, 'a') + ".mkv", std::string(NAME_MAX, 'b'),
                                 "x" + [&] {
                                   std::string s;
                                   while (s.size() + 2 < NAME_MAX - 5) s += e;
                                   return s;
                                 }() + ".mkv"}) {
    const fs::path path = dir.Path() / name;
    for (int attempt : {0, 99}) {
      const std::string temporary = TemporaryName(path, attempt, ".part").filename().string();
      EXPECT_LE(temporary.size(), std::size_t{NAME_MAX}) << name.size();
      EXPECT_TRUE(temporary.starts_with("." + name.substr(0, 1))) << temporary;
      EXPECT_TRUE(temporary.ends_with(".part")) << temporary;
      // No character cut in two: each first byte of é is followed by its second.
      for (std::size_t i = 0; i + 1 < temporary.size(); ++i) {
        const auto c = static_cast<unsigned char>(temporary[i]), next = static_cast<unsigned char>(temporary[i + 1]);
        if (c == 0xC3) {
          EXPECT_EQ(next & 0xC0, 0x80) << "at " << i;
        }
      }
    }
    if (name.size() < 100) {
      EXPECT_EQ(TemporaryName(path, 0, ".part").filename(), "." + name + "." + std::to_string(getpid()) + ".part");
    }
    fs::path made;
    const int fd = CreateTemporaryFile(path, ".part", made);
    ASSERT_GE(fd, 0) << name.size() << ": " << std::strerror(errno);
    close(fd);
    EXPECT_EQ(made.parent_path(), dir.Path());
    fs::remove(made);
  }
}

// A process that ends at once removes the temporaries it is still writing, and only those: one
// that has taken its name, or was removed, is no longer its.
TEST(TemporaryFile, AProcessEndingAtOnceRemovesThoseStillBeingWritten) {
  testing::TempDir dir;
  fs::path writing, named, removed;
  for (fs::path* temporary : {&writing, &named, &removed}) {
    const int fd = CreateTemporaryFile(dir.Path() / "v.mkv", ".part", *temporary);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  fs::rename(named, dir.Path() / "v.mkv");
  DropTemporary(named);
  fs::remove(removed);
  DropTemporary(removed);
  dir.Write(removed.filename().string(), {1});  // another's file of that name since
  // In a child, as a process ending at once: after it no temporary can be made.
  const pid_t child = fork();
  if (child == 0) {
    RemoveTemporariesAtOnce();
    fs::path late;
    _exit(CreateTemporaryFile(dir.Path() / "w.mkv", ".part", late) < 0 && errno == EINTR ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const std::string& name : {writing.string(), named.string(), removed.string()}) DropTemporary(name);
  EXPECT_FALSE(fs::exists(writing));
  EXPECT_TRUE(fs::exists(dir.Path() / "v.mkv"));
  EXPECT_TRUE(fs::exists(removed));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

// The temporaries of runs that have gone are removed; a live run's, another name's and files
// that only look alike stay.
TEST(TemporaryFile, StaleOnesOfRunsThatHaveGoneAreRemoved) {
  testing::TempDir dir;
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);  // its process id is no one's now
  const std::string gone = std::to_string(child), alive = std::to_string(getppid());
  const fs::path video = dir.Path() / "v.mkv";
  const std::vector<std::string> removed = {".v.mkv." + gone + ".part", ".v.mkv." + gone + "-3.part"};
  const std::vector<std::string> kept = {".v.mkv." + alive + ".part", ".w.mkv." + gone + ".part",
                                         ".v.mkv." + gone + ".tmp",   ".v.mkv.x" + gone + ".part",
                                         ".v.mkv." + gone + "-x.part", "v.mkv." + gone + ".part"};
  for (const auto& name : removed) dir.Write(name, {1});
  for (const auto& name : kept) dir.Write(name, {1});
  RemoveStaleTemporaries(video, ".part");
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(dir.Path() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.Path() / name)) << name;

  // A folder of frames, in one look: the frames' temporaries of runs that have gone.
  const std::vector<std::string> frameRemoved = {".000001.png." + gone + ".tmp", ".000120.png." + gone + "-7.tmp"};
  const std::vector<std::string> frameKept = {".000002.png." + alive + ".tmp", ".notes.txt." + gone + ".tmp",
                                              ".000003.png." + gone + ".part", "000004.png"};
  for (const auto& name : frameRemoved) dir.Write("frames/" + name, {1});
  for (const auto& name : frameKept) dir.Write("frames/" + name, {1});
  RemoveStaleTemporariesIn(dir.Path() / "frames", ".tmp", &FrameRecorder::IsFrameName);
  for (const auto& name : frameRemoved) EXPECT_FALSE(fs::exists(dir.Path() / "frames" / name)) << name;
  for (const auto& name : frameKept) EXPECT_TRUE(fs::exists(dir.Path() / "frames" / name)) << name;
}

}  // namespace
}  // namespace fliplay::host
