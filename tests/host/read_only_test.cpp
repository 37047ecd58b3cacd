#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fli_fixture.h"
#include "process.h"

// DOS has one kind of read-only file, the one with the read-only attribute, and the program
// refuses it (it opens its file for reading and writing). A host file has that attribute when
// no one may write it or when its file system is read-only; a file the user may read but not
// write for other reasons (another user's) plays.
namespace fliplay {
namespace {

namespace fs = std::filesystem;

const char* const kRefused = "ERRor! Can not open File 'ANIM.FLI'.\n";

testing::ProcessResult PlayAs(const std::vector<std::string>& prefix, const fs::path& file) {
  std::vector<std::string> args = prefix;
  for (const char* a : {FLIPLAY_BINARY, "--display=none", "--clock=virtual", "--passes=1"}) args.push_back(a);
  args.push_back(file.string());
  const std::string program = args.front();
  args.erase(args.begin());
  return testing::RunProcess(program, args, file.parent_path());
}

class ReadOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir_.Path().c_str(), 0755);
    file_ = dir_.Write("anim.fli", testing::MakeFli({}));
  }
  testing::TempDir dir_;
  fs::path file_;
};

TEST_F(ReadOnlyTest, AFileWithoutAnyWriteBitIsRefused) {
  ::chmod(file_.c_str(), 0444);
  const auto run = PlayAs({}, file_);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(run.err.starts_with(kRefused)) << run.err;
  ::chmod(file_.c_str(), 0644);
}

TEST_F(ReadOnlyTest, AnotherUsersFileThatTheUserMayReadPlays) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can make a file another user's";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to play as an unprivileged user";
  // anim.fli is the superuser's, 0644: nobody may read it, not write it.
  const auto run = PlayAs({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, file_);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err.find("Can not open"), std::string::npos) << run.err;
}

TEST_F(ReadOnlyTest, AFileOnAReadOnlyFileSystemIsRefused) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "mounting needs the superuser and unshare";
  // A mount of its own, in a mount namespace of its own, gone with the process.
  const fs::path mount = dir_.Path() / "cd";
  fs::create_directory(mount);
  const std::string script = "mount -t tmpfs -o size=1m tmpfs cd && cp anim.fli cd/ && mount -o remount,ro cd && " +
                             std::string(FLIPLAY_BINARY) + " --display=none --clock=virtual --passes=1 " + (mount / "anim.fli").string();
  const auto run = testing::RunProcess("/usr/bin/unshare", {"-m", "/bin/sh", "-c", script}, dir_.Path());
  if (run.err.find("mount:") != std::string::npos) GTEST_SKIP() << "this system lets no one mount: " << run.err;
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(run.err.starts_with(kRefused)) << run.err;
}

}  // namespace
}  // namespace fliplay
