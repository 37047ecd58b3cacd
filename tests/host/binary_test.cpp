/*
 * Starts the built player as a child process and checks what a shell user would see of it: exit
 * status, standard output and standard error. One helper passes a command line through /bin/sh and
 * hands back those three; a table of command lines feeds it in a parameterized test, and a
 * separate test has a run write a trace file and reads that back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "process.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs the built fliplay with these arguments (already quoted for the shell), without a terminal.
Outcome RunFliplay(const std::string& args) {
  // exec puts the player in the shell's place, so the status is the player's own. The shell splits
  // and unquotes args, hence the quotes around a path in them.
  const auto r = fliplay::testing::RunProcess("/bin/sh", {"-c", std::string("exec '") + FLIPLAY_BINARY + "' " + args});
  return {r.exitStatus, r.out, r.err};
}

struct BinaryCase {
  const char* args;
  int status;
  const char* stdoutHas;  // "" when standard output stays empty
  const char* stderrHas;  // "" when standard error stays empty
};

class BinaryTest : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryTest, Runs) {
  const BinaryCase& c = GetParam();
  const Outcome o = RunFliplay(c.args);
  EXPECT_EQ(o.status, c.status);
  // find("") succeeds on every text, so an expected "" is compared for equality instead.
  if (*c.stdoutHas) EXPECT_NE(o.out.find(c.stdoutHas), std::string::npos) << o.out;
  else EXPECT_EQ(o.out, "");
  if (*c.stderrHas) EXPECT_NE(o.err.find(c.stderrHas), std::string::npos) << o.err;
  else EXPECT_EQ(o.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryTest,
    ::testing::Values(
        // The program's console goes to standard error when headless.
        BinaryCase{"--display=none --clock=virtual -S5x anim", 0, "", "ERRor! Can not parse speed '5x'.\n"},
        BinaryCase{"--display=none -D", 0, "", "ERRor! No Filename specified.\n"},
        BinaryCase{"--display=none", 0, "", "fliplay: no animation given (fliplay --help)\n"},
        BinaryCase{"--display=none show-intro", 0, "", ""},
        BinaryCase{"--help", 0, "--display=auto|window|terminal|none", ""},
        BinaryCase{"--version", 0, "fliplay ", ""},
        BinaryCase{"--frobnicate anim", 64, "", "unknown option --frobnicate"},
        BinaryCase{"--keys=f0:esc anim", 64, "", "frames count from 1"},
        BinaryCase{"--display=none "
                   "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                   65, "", "DOS takes at most 126"}));

TEST(Binary, TraceOfARunEndsWithItsExit) {
  const fs::path trace = fs::temp_directory_path() / ("fliplay_trace_" + std::to_string(getpid()) + ".jsonl");
  const Outcome o = RunFliplay("--display=none --clock=virtual --trace='" + trace.string() + "' -Sx anim");
  EXPECT_EQ(o.status, 0);
  const std::string lines = Slurp(trace);
  ASSERT_FALSE(lines.empty());
  // The search starts before the closing newline: in "a\nb\n" (size 4) it starts at 2, finds 1 and
  // leaves "b\n". For a single line rfind gives npos, and npos + 1 wraps to 0, the whole text.
  const std::string last = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
  EXPECT_TRUE(last.starts_with("{\"event\":\"exit\",\"t\":")) << lines;
  EXPECT_TRUE(last.ends_with(",\"code\":0}\n")) << lines;
  fs::remove(trace);
}

}  // namespace
