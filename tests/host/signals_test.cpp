#include <gtest/gtest.h>
#include <signal.h>

#include "host/signals.h"

namespace fliplay::host {
namespace {

TEST(StopSignals, AStopSignalStopsAtTheNextPollAndAResizeIsSeenOnce) {
  InstallStopSignals();
  EXPECT_FALSE(TakeWindowResized());
  raise(SIGWINCH);
  EXPECT_TRUE(TakeWindowResized());
  EXPECT_FALSE(TakeWindowResized());
  EXPECT_NO_THROW(ThrowIfStopped());
  raise(SIGHUP);
  int stoppedBy = 0;
  try {
    ThrowIfStopped();
  } catch (const HostStop& stop) {
    stoppedBy = stop.signal;
  }
  EXPECT_EQ(stoppedBy, SIGHUP);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGWINCH}) signal(s, SIG_DFL);
}

}  // namespace
}  // namespace fliplay::host
