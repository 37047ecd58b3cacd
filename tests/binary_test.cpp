/*
 * Runs the built player as a process and compares its exit status and both output streams with
 * each case's expectations.
 */
#include <gtest/gtest.h>

#include "process.h"

namespace fliplay {
namespace {

struct BinaryCase {
  std::vector<std::string> args;
  std::string err;
};

TEST(Binary, AnswersTheCommandLineAsTheDosProgramDoes) {
  const BinaryCase cases[] = {
      {{}, ""},
      {{"-S5x", "anim"}, "ERRor! Can not parse speed '5x'.\n"},
      {{"-D"}, "ERRor! No Filename specified.\n"},
      {{"show-intro.fli"}, ""},
  };
  for (const auto& c : cases) {
    auto result = testing::RunProcess(FLIPLAY_BINARY, c.args);
    // Refusals exit with 0 too, so the status cannot reveal them; the error text does.
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace fliplay
