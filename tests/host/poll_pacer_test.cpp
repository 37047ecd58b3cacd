#include <gtest/gtest.h>

#include <chrono>

#include "host/keys/poll_pacer.h"

namespace fliplay::host {
namespace {

using std::chrono::milliseconds;

TEST(PollPacer, LooksAtOnceThenOnlyAfterTheInterval) {
  PollPacer pacer;
  const PollPacer::Clock::time_point start{milliseconds(1000)};
  struct Step {
    int atMs;
    bool looks;
  };
  // The interval counts from the last look, not from the last question.
  const Step steps[] = {{0, true}, {1, false}, {3, false}, {4, true}, {7, false}, {8, true}, {30, true}, {31, false}};
  for (const Step& s : steps) {
    EXPECT_EQ(pacer.Due(start + milliseconds(s.atMs)), s.looks) << "at " << s.atMs << " ms";
  }
}

}  // namespace
}  // namespace fliplay::host
