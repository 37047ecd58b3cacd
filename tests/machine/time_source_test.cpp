/*
 * Checks the time source that turns host nanoseconds into timer input clocks, including its pause
 * and its rate from an eighth to eight. A fake host clock stands in for the real one: tests move
 * its time by hand, and a sleep just notes its target and jumps there, so no test really waits.
 * Expected values count from host second 5, where each fake host starts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/time_source.h"

// The real time source on a host clock of the test's: the host's pause and rate.
namespace fliplay::machine {
namespace {

constexpr uint64_t kSecond = 1'000'000'000;

struct FakeHost {
  // Not zero, so a source that passed on the host's own time instead of counting from its creation
  // would fail the first read.
  uint64_t ns = 5 * kSecond;
  std::vector<uint64_t> sleeps;  // the moments slept to
};

class FakeClock final : public HostClock {
 public:
  // Keeps a reference, so a test can go on moving the host after the source has taken ownership of
  // the clock. The host must outlive it.
  explicit FakeClock(FakeHost& host) : host_(host) {}
  uint64_t Nanoseconds() override { return host_.ns; }
  void SleepUntil(uint64_t ns) override {
    host_.sleeps.push_back(ns);
    // A target already past is noted but does not turn the clock back.
    if (ns > host_.ns) host_.ns = ns;
  }

 private:
  FakeHost& host_;
};

struct Source {
  // Declared before time, whose initializer binds the clock to it; members are destroyed in
  // reverse order, so the host also goes last.
  FakeHost host;
  std::unique_ptr<TimeSource> time = MakeRealTime(std::make_unique<FakeClock>(host));
  // Charges nothing and then asks for the time. Tests read through here after moving the host by
  // hand; after a WaitUntil they may ask Now directly.
  uint64_t Read() {
    time->Charge(0);
    return time->Now();
  }
};

TEST(ClockRate, HalvesAndDoublesWithinAnEighthToEight) {
  struct Case {
    ClockRate from, halved, doubled;
  };
  // At the limits the result is clamped: 3/16 halved would be 3/32, so it becomes 1/8, and 6
  // doubled becomes 8, not 12.
  const Case cases[] = {
      {{1, 1}, {1, 2}, {2, 1}},   {{1, 4}, {1, 8}, {1, 2}}, {{1, 8}, {1, 8}, {1, 4}},
      {{8, 1}, {4, 1}, {8, 1}},   {{3, 2}, {3, 4}, {3, 1}}, {{3, 16}, {1, 8}, {3, 8}},
      {{6, 1}, {3, 1}, {8, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.from.Halved(), c.halved) << c.from.num << "/" << c.from.den;
    EXPECT_EQ(c.from.Doubled(), c.doubled) << c.from.num << "/" << c.from.den;
  }
  EXPECT_TRUE((ClockRate{1, 8}).InRange());
  EXPECT_FALSE((ClockRate{1, 9}).InRange());
  EXPECT_FALSE((ClockRate{9, 1}).InRange());
  EXPECT_FALSE((ClockRate{0, 1}).InRange());
  EXPECT_FALSE((ClockRate{1, 0}).InRange());
  EXPECT_EQ(ClockRate::Of(125, 1000), (ClockRate{1, 8}));
  // Looks at the stored denominator itself: 250/1000 must be kept reduced as 1/4, whatever ==
  // compares.
  EXPECT_EQ(ClockRate::Of(250, 1000).den, 4u);
}

TEST(RealTimeSource, FollowsTheHostAtItsOwnRate) {
  Source s;
  EXPECT_EQ(s.Read(), 0u);
  s.host.ns += kSecond;
  EXPECT_EQ(s.Read(), kPitInputHz);
  s.host.ns += 1000;  // 1.193 input clocks, rounded down
  EXPECT_EQ(s.Read(), kPitInputHz + 1);
  // A wait sleeps to the first host moment at or after the input clock.
  s.time->WaitUntil(2 * kPitInputHz);
  EXPECT_EQ(s.host.sleeps.back(), 7 * kSecond);
  EXPECT_EQ(s.time->Now(), 2 * kPitInputHz);
}

TEST(RealTimeSource, APausedClockStandsStillAndGoesOnWhereItStood) {
  Source s;
  s.host.ns += kSecond / 2;
  const uint64_t before = s.Read();
  s.time->Suspend();
  EXPECT_TRUE(s.time->Suspended());
  s.host.ns += 2 * kSecond;
  EXPECT_EQ(s.Read(), before) << "no time passes while paused";
  s.time->WaitUntil(before + 1000);
  EXPECT_TRUE(s.host.sleeps.empty()) << "a paused clock reaches nothing";
  s.time->Resume();
  EXPECT_FALSE(s.time->Suspended());
  EXPECT_EQ(s.Read(), before);
  s.host.ns += kSecond / 2;
  EXPECT_EQ(s.Read(), kPitInputHz) << "one second of running time, not three";
  // A wait that was running is as late as the pause was long, and no later.
  s.time->WaitUntil(2 * kPitInputHz);
  // Started at 5 s, plus two seconds of running and two of pause.
  EXPECT_EQ(s.host.sleeps.back(), 5 * kSecond + 4 * kSecond);
}

TEST(RealTimeSource, SuspensionsNestAndStandFromTheFirstToTheLast) {
  Source s;
  s.host.ns += kSecond;
  s.time->Suspend();  // the host's pause
  s.host.ns += kSecond;
  s.time->Suspend();  // job control stops the process meanwhile
  s.host.ns += kSecond;
  s.time->Resume();
  EXPECT_TRUE(s.time->Suspended());
  s.host.ns += kSecond;
  // The host has moved four seconds, but only the one before the first Suspend counts; a single
  // Resume does not end the outer suspension.
  EXPECT_EQ(s.Read(), kPitInputHz);
  s.time->Resume();
  s.time->Resume();  // one too many changes nothing
  EXPECT_FALSE(s.time->Suspended());
  s.host.ns += kSecond;
  EXPECT_EQ(s.Read(), 2 * kPitInputHz);
}

TEST(RealTimeSource, ARateScalesTheHostsTimeFromThatMomentOn) {
  Source s;
  s.host.ns += kSecond;
  ASSERT_TRUE(s.time->SetRate({2, 1}));
  EXPECT_EQ(s.time->Rate(), (ClockRate{2, 1}));
  EXPECT_EQ(s.Read(), kPitInputHz) << "time does not step when the rate changes";
  s.host.ns += kSecond;
  // One second at rate 1 and one at rate 2.
  EXPECT_EQ(s.Read(), 3 * kPitInputHz);
  // Half a second of the host's reaches the next second of emulated time.
  s.time->WaitUntil(4 * kPitInputHz);
  EXPECT_EQ(s.host.sleeps.back(), 7 * kSecond + kSecond / 2);
  ASSERT_TRUE(s.time->SetRate({1, 8}));
  s.host.ns += 8 * kSecond;
  // The wait left the host at 7.5 s and the source at 4 s; eight host seconds at an eighth add
  // one. Below, a rate out of range is refused and the old one stays.
  EXPECT_EQ(s.Read(), 5 * kPitInputHz);
  EXPECT_FALSE(s.time->SetRate({1, 16}));
  EXPECT_FALSE(s.time->SetRate({16, 1}));
  EXPECT_EQ(s.time->Rate(), (ClockRate{1, 8}));
}

TEST(RealTimeSource, ARateChangedWhilePausedRunsFromTheGoingOn) {
  Source s;
  s.host.ns += kSecond;
  s.time->Suspend();
  s.host.ns += kSecond;
  ASSERT_TRUE(s.time->SetRate({1, 2}));
  s.host.ns += kSecond;
  EXPECT_EQ(s.Read(), kPitInputHz);
  s.time->Resume();
  s.host.ns += 2 * kSecond;
  // One second before the pause, none during it, and two host seconds at half rate after it.
  EXPECT_EQ(s.Read(), 2 * kPitInputHz);
}

TEST(RealTimeSource, AWakeUpAtAnyRateLandsAtOrAfterTheInputClockWanted) {
  for (const ClockRate rate : {ClockRate{1, 8}, ClockRate{3, 4}, ClockRate{7, 3}, ClockRate{8, 1}}) {
    Source s;
    ASSERT_TRUE(s.time->SetRate(rate));
    for (uint64_t target = 1; target < 5'000'000; target = target * 3 + 7) {
      s.time->WaitUntil(target);
      EXPECT_GE(s.time->Now(), target) << rate.num << "/" << rate.den;
      // The allowed lateness is the whole part of the rate plus one: nine input clocks at 8/1,
      // three at 7/3, one at 3/4 and 1/8.
      EXPECT_LE(s.time->Now(), target + rate.num / rate.den + 1) << rate.num << "/" << rate.den;
    }
  }
}

// Suspend is accepted without effect, SetRate is refused, and a wait jumps straight to its target.
TEST(VirtualTimeSource, HasNoPauseOrRate) {
  auto time = MakeVirtualTime();
  time->Suspend();
  EXPECT_FALSE(time->Suspended());
  EXPECT_FALSE(time->SetRate({2, 1}));
  time->WaitUntil(1000);
  EXPECT_EQ(time->Now(), 1000u);
}

}  // namespace
}  // namespace fliplay::machine
