#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fli_fixture.h"
#include "fli_writer.h"
#include "machine/cpu.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/program_runner.h"
#include "pc/clock.h"
#include "playback_harness.h"
#include "player/program.h"
#include "program_harness.h"

// Real time on a host clock of the test's: the waits of the fine clock sleep through to just
// before the deadline the timer foresees, and still end where polling every unit ends them.
namespace fliplay {
namespace {

using machine::Machine;
using machine::MachineSettings;

constexpr uint64_t kNanosPerUnit = 214'577;  // 256 input clocks, rounded down
constexpr uint64_t kEsc = 0x01;

// The host's clock as a number that moves only when the machine sleeps or reads it: each
// reading costs a little, as the program's work between its operations would. A stall makes
// one sleep end late, as a busy host does.
struct HostTime {
  uint64_t ns = 1'000'000'000;
  uint64_t readingNs = 40;
  int sleeps = 0;
  struct Stall {
    uint64_t afterNs;       // the first sleep that ends after this moment...
    uint64_t minSleepNs;    // ...and is at least this long...
    uint64_t maxSleepNs;    // ...and at most this long...
    uint64_t extraNs;       // ...ends this much later
    bool done = false;
  };
  std::optional<Stall> stall;
  // Input arriving on the host's descriptor at this time ends a sleep that waits for it.
  std::optional<uint64_t> inputAtNs;
  int inputSleeps = 0;
  int descriptor = -1;  // the last one a sleep waited on
};

class FakeHostClock final : public machine::HostClock {
 public:
  explicit FakeHostClock(HostTime& time) : time_(time) {}
  uint64_t Nanoseconds() override { return time_.ns += time_.readingNs; }
  void SleepUntil(uint64_t nanoseconds) override {
    ++time_.sleeps;
    if (nanoseconds <= time_.ns) return;
    const uint64_t length = nanoseconds - time_.ns;
    time_.ns = nanoseconds;
    if (auto& s = time_.stall; s && !s->done && nanoseconds > s->afterNs && length >= s->minSleepNs &&
                               length <= s->maxSleepNs) {
      time_.ns += s->extraNs;
      s->done = true;
    }
  }
  void SleepUntilInput(uint64_t nanoseconds, int descriptor) override {
    ++time_.inputSleeps;
    time_.descriptor = descriptor;
    if (time_.inputAtNs && *time_.inputAtNs > time_.ns && *time_.inputAtNs < nanoseconds) {
      ++time_.sleeps;
      time_.ns = *time_.inputAtNs;
      return;
    }
    SleepUntil(nanoseconds);
  }

 private:
  HostTime& time_;
};

std::unique_ptr<Machine> RealTimeMachine(HostTime& time, MachineSettings settings = {}) {
  settings.clock = machine::ClockKind::Real;
  return std::make_unique<Machine>(settings, machine::MakeRealTime(std::make_unique<FakeHostClock>(time)));
}

// Keeps each frame's ClockTime and how often the machine idled (every idle step asks the host
// first), presses Esc after a chosen frame, and can stand for a front-end that brings in keys.
class Watcher final : public machine::HostLink {
 public:
  explicit Watcher(Machine& m, uint64_t pollInterval = 0) : m_(m), pollInterval_(pollInterval) {}

  void FramePresented(const machine::FrameView& frame) override {
    clockTimes.push_back(frame.clockTime);
    pollsAtFrame.push_back(polls);
    if (static_cast<int>(clockTimes.size()) == escAfter) PressEsc(m_.Now());
  }
  void Poll(uint64_t now) override {
    ++polls;
    if (!pollTimes.empty()) longestGap = std::max(longestGap, now - pollTimes.back());
    pollTimes.push_back(now);
    if (keyAt && !keyQueuedAt && now >= *keyAt) {
      PressEsc(now);
      keyQueuedAt = now;
    }
    if (keyQueuedAt && !keySeenAt && !m_.Kbd().BufferedKeystrokes().empty()) keySeenAt = now;
  }
  uint64_t PollIntervalInputClocks() const override { return pollInterval_; }
  int InputDescriptor() const override { return inputDescriptor; }

  int escAfter = 0;
  int inputDescriptor = -1;
  std::optional<uint64_t> keyAt;  // a key typed on the host at this time
  std::optional<uint64_t> keyQueuedAt;
  std::optional<uint64_t> keySeenAt;
  std::vector<int32_t> clockTimes;
  std::vector<int> pollsAtFrame;
  std::vector<uint64_t> pollTimes;
  uint64_t longestGap = 0;
  int polls = 0;

 private:
  void PressEsc(uint64_t when) {
    m_.Kbd().QueueKey(when, kEsc, true);
    m_.Kbd().QueueKey(when + 1193, kEsc, false);
  }

  Machine& m_;
  uint64_t pollInterval_;
};

const std::vector<uint8_t>& Animation() {
  static const std::vector<uint8_t> file = tools::WriteAnimation(testing::MovingBar(6), 0);
  return file;
}

machine::RunResult Play(Machine& m, const std::string& speed) {
  player::FliPlayer program;
  return machine::RunProgram(m, program, " " + speed + " anim.fli");
}

MachineSettings InFolder(const testing::TempDir& dir) {
  dir.Write("ANIM.FLI", Animation());
  MachineSettings s;
  s.currentDirectory = dir.Path();
  return s;
}

// Where a wait of `speed` units from `last` ends as the fine clock reads it: at the deadline, or
// one unit after it when the deadline is a tick's unit 0, which the clock shows only with the
// old tick count.
int32_t NextFrameTime(int32_t last, int32_t speed) {
  const int32_t deadline = last + speed;
  return (deadline & 0xFF) == 0 ? deadline + 1 : deadline;
}

// From frame 3 on every frame is shown where the wait before it ends: Speed after the reading
// that ended the previous wait, which is the previous frame's time. Frame 2 follows frame 1 at
// once, so the first wait counts from the reading taken just after frame 1 was shown. (After a
// run on the same machine that reading may still show the old period: this host is so quick
// that the count written just before is not loaded yet.)
void ExpectExactTimes(const std::vector<int32_t>& t, int32_t speed) {
  for (std::size_t i = 2; i < t.size(); ++i) {
    EXPECT_EQ(t[i], NextFrameTime(t[i == 2 ? 0 : i - 1], speed)) << "frame " << i + 1;
  }
}

struct SpeedCase {
  const char* name;
  int speedOption;  // -Snn
};

class RealTimePacing : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(RealTimePacing, FramesKeepTheirTimesWithAFewSleepsEach) {
  const int32_t speed = GetParam().speedOption * 65;
  testing::TempDir dir;
  HostTime time;
  auto m = RealTimeMachine(time, InFolder(dir));
  Watcher watcher(*m);
  watcher.escAfter = 40;
  m->SetHost(&watcher);
  const auto result = Play(*m, "-S" + std::to_string(GetParam().speedOption));
  m->SetHost(nullptr);
  ASSERT_EQ(result.exitStatus, 0);
  ASSERT_EQ(watcher.clockTimes.size(), 40u);
  ExpectExactTimes(watcher.clockTimes, speed);
  // Polling every unit would idle `speed` times a frame. From frame 4 on a wait sleeps to one
  // unit before its deadline, however many ticks it spans, and through that unit.
  const int idles = watcher.pollsAtFrame.back() - watcher.pollsAtFrame[3];
  EXPECT_LE(idles, 36 * 4) << "idle steps in 36 frames";
}

TEST_P(RealTimePacing, VirtualTimeStillPollsEveryUnit) {
  const int32_t speed = GetParam().speedOption * 65;
  testing::TempDir dir;
  Machine m(InFolder(dir));
  Watcher watcher(m);
  watcher.escAfter = 12;
  m.SetHost(&watcher);
  const auto result = Play(m, "-S" + std::to_string(GetParam().speedOption));
  m.SetHost(nullptr);
  ASSERT_EQ(result.exitStatus, 0);
  ASSERT_EQ(watcher.clockTimes.size(), 12u);
  for (std::size_t i = 3; i < 12; ++i) {
    EXPECT_NEAR(watcher.clockTimes[i] - watcher.clockTimes[i - 1], speed, 1) << "frame " << i + 1;
    EXPECT_GE(watcher.pollsAtFrame[i] - watcher.pollsAtFrame[i - 1], speed) << "frame " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, RealTimePacing,
                         ::testing::Values(SpeedCase{"S1", 1}, SpeedCase{"S4", 4}, SpeedCase{"S5", 5},
                                           SpeedCase{"S10", 10}, SpeedCase{"S16", 16}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StallCase {
  const char* name;
  uint64_t minSleepNs;
  uint64_t maxSleepNs;
  uint64_t extraNs;
  bool frameLate;  // whether the stall carries a frame past its deadline
};

class StalledHost : public ::testing::TestWithParam<StallCase> {};

// A host that wakes late delays at most the frame it was waiting for; the frames after it keep
// their times from there, and the waits go back to sleeping long.
TEST_P(StalledHost, DelaysOneFrameAtMost) {
  const StallCase& c = GetParam();
  constexpr int32_t kSpeed = 5 * 65;
  testing::TempDir dir;
  HostTime time;
  time.stall = HostTime::Stall{time.ns + 10 * kSpeed * kNanosPerUnit, c.minSleepNs, c.maxSleepNs, c.extraNs};
  auto m = RealTimeMachine(time, InFolder(dir));
  Watcher watcher(*m);
  watcher.escAfter = 30;
  m->SetHost(&watcher);
  ASSERT_EQ(Play(*m, "-S5").exitStatus, 0);
  m->SetHost(nullptr);
  ASSERT_TRUE(time.stall->done);
  const auto& t = watcher.clockTimes;
  ASSERT_EQ(t.size(), 30u);
  int late = 0;
  for (std::size_t i = 2; i < t.size(); ++i) {
    const int32_t expected = NextFrameTime(t[i - 1], kSpeed);
    if (t[i] == expected) continue;
    ++late;
    EXPECT_GT(t[i], expected) << "frame " << i + 1 << " came early";
    EXPECT_LE(t[i] - expected, static_cast<int32_t>(c.extraNs / kNanosPerUnit) + 1) << "frame " << i + 1;
  }
  EXPECT_EQ(late, c.frameLate ? 1 : 0);
  const int idles = watcher.pollsAtFrame[29] - watcher.pollsAtFrame[24];
  EXPECT_LE(idles, 5 * 8) << "idle steps in the last 5 frames";
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, StalledHost,
    ::testing::Values(
        // The long sleep towards the deadline ends 100 ms late, longer than a whole frame.
        StallCase{"LongSleepPastTheDeadline", 5'000'000, 100'000'000, 100'000'000, true},
        // A sleep of one unit near the deadline ends 3 ms late.
        StallCase{"FineSleepPastTheDeadline", 0, 250'000, 3'000'000, true},
        // The long sleep of a wait ends 1 ms late: its frame is those 1 ms late, no more.
        StallCase{"LongSleepALittleLate", 0, 100'000'000, 1'000'000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A run at another speed on the same machine learns its own wait: the timer set again forgets
// the previous run's, so a shorter wait is not slept past.
TEST(RealTimeWait, ASpeedChangeFromOneRunToTheNextKeepsExactTimes) {
  for (const auto& [first, second] : {std::pair{"-S5", "-S2"}, std::pair{"-S2", "-S7"}}) {
    SCOPED_TRACE(std::string(first) + " then " + second);
    testing::TempDir dir;
    HostTime time;
    auto m = RealTimeMachine(time, InFolder(dir));
    for (const char* speed : {first, second}) {
      Watcher watcher(*m);
      watcher.escAfter = 15;
      m->SetHost(&watcher);
      ASSERT_EQ(Play(*m, speed).exitStatus, 0);
      m->SetHost(nullptr);
      // A later run starts with Esc's release on the data port, so the press may go unseen
      // until the next rewind finds it in the BIOS buffer.
      ASSERT_GE(watcher.clockTimes.size(), 15u);
      ExpectExactTimes(watcher.clockTimes, std::stoi(speed + 2) * 65);
      // The Esc that ended the run is still in the BIOS buffer; the next run would stop at its
      // first rewind.
      m->Kbd().FlushBuffer();
    }
  }
}

// A program whose waits get shorter without setting the timer again (the player never does
// that) has one wait end where the sleep foresaw it; the timer then polls finely again and
// learns the new length, so the waits after that end on time.
TEST(RealTimeWait, AWaitShorterThanForeseenFallsBackToPollingEveryUnit) {
  constexpr int32_t kLong = 300, kShort = 100;
  std::vector<pc::ClockTime> ends, deadlines;
  HostTime time;
  auto m = RealTimeMachine(time);
  testing::FunctionProgram program([&] {
    pc::SetClockMode();
    pc::ClockTime last = pc::ReadClock();
    for (int wait = 0; wait < 12; ++wait) {
      const pc::ClockTime deadline = last + (wait < 5 ? kLong : kShort);
      while (last < deadline) last = pc::ReadClock();
      deadlines.push_back(deadline);
      ends.push_back(last);
      machine::cpu::In(0x64);  // other work between the waits, as the player samples the keyboard
    }
  });
  ASSERT_EQ(machine::RunProgram(*m, program, "").exitStatus, 0);
  ASSERT_EQ(ends.size(), 12u);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const pc::ClockTime onTime = NextFrameTime(deadlines[i] - (i < 5 ? kLong : kShort), i < 5 ? kLong : kShort);
    if (i == 5) {
      // Slept to one unit before where a long wait would have ended.
      EXPECT_EQ(ends[i], NextFrameTime(ends[i - 1], kLong) - 1);
    } else {
      EXPECT_EQ(ends[i], onTime) << "wait " << i;
    }
  }
}

// A deadline on a tick's unit 1 comes right after the tick's end, where the clock steps back
// (unit 0 shows only with the old tick count): the wait sleeps to unit 255 before it, not to the
// tick's end, so a host that wakes a unit and a half late from that sleep still finds the clock
// short of the deadline, and the wait ends on time. The waits before it teach the timer their
// length with deadlines elsewhere in their ticks.
TEST(RealTimeWait, ADeadlineOnUnit1OfATickEndsOnTimeThoughTheHostWakesLate) {
  constexpr int32_t kWait = 300;
  constexpr int32_t kFirstUnit = 37;  // the deadlines fall on units 81, 125, 169, 213, 1, 45, ...
  constexpr int kStalledWait = 4;
  constexpr uint64_t kLateNs = kNanosPerUnit * 3 / 2;
  std::vector<pc::ClockTime> ends, deadlines;
  HostTime time;
  auto m = RealTimeMachine(time);
  testing::FunctionProgram program([&] {
    pc::SetClockMode();
    pc::ClockTime last = pc::ReadClock();
    while ((last & 0xFF) != kFirstUnit) last = pc::ReadClock();
    for (int wait = 0; wait < 8; ++wait) {
      const pc::ClockTime deadline = last + kWait;
      if (wait == kStalledWait) {
        // The first sleep that ends in the last 64 units before the deadline.
        time.stall = HostTime::Stall{time.ns + (kWait - 64) * kNanosPerUnit, 0, UINT64_MAX, kLateNs};
      }
      while (last < deadline) last = pc::ReadClock();
      deadlines.push_back(deadline);
      ends.push_back(last);
      machine::cpu::In(0x64);  // other work between the waits
    }
  });
  ASSERT_EQ(machine::RunProgram(*m, program, "").exitStatus, 0);
  ASSERT_TRUE(time.stall && time.stall->done);
  ASSERT_EQ(ends.size(), 8u);
  EXPECT_EQ(deadlines[kStalledWait] & 0xFF, 1);
  for (std::size_t i = 0; i < ends.size(); ++i) EXPECT_EQ(ends[i], deadlines[i]) << "wait " << i;
}

// A long wait sleeps through the ticks it spans while the BIOS's own handlers count them, and
// they are counted before the program reads the clock again. A program that hooks the user
// timer (1Ch) has its hook run at each period's end, in a sleep that ends there, and its waits
// still end on time.
TEST(RealTimeWait, TicksAreSleptThroughUnlessTheProgramHooksThem) {
  constexpr int32_t kWait = 650;  // about two and a half ticks
  constexpr uint64_t kPeriod = 65536;
  for (const bool hooked : {false, true}) {
    SCOPED_TRACE(hooked ? "a hook on 1Ch" : "the BIOS's handlers");
    HostTime time;
    auto m = RealTimeMachine(time);
    Watcher watcher(*m);
    watcher.inputDescriptor = 7;  // the sleeps wait for input, as with a terminal
    m->SetHost(&watcher);
    std::vector<uint64_t> hookTimes;
    if (hooked) {
      const machine::FarPtr hook{0x0100, 0x5000};
      m->InstallCode(hook, [&](machine::Regs&) { hookTimes.push_back(m->Now()); });
      m->SetVector(0x1C, hook);
    }
    std::vector<pc::ClockTime> ends, deadlines;
    int sleepsBefore = 0;
    testing::FunctionProgram program([&] {
      pc::SetClockMode();
      pc::ClockTime last = pc::ReadClock();
      for (int wait = 0; wait < 10; ++wait) {
        if (wait == 4) sleepsBefore = time.sleeps;
        const pc::ClockTime deadline = last + kWait;
        while (last < deadline) last = pc::ReadClock();
        deadlines.push_back(deadline);
        ends.push_back(last);
        machine::cpu::In(0x64);  // other work between the waits
      }
    });
    ASSERT_EQ(machine::RunProgram(*m, program, "").exitStatus, 0);
    m->SetHost(nullptr);
    ASSERT_EQ(ends.size(), 10u);
    for (std::size_t i = 2; i < ends.size(); ++i) {
      EXPECT_EQ(ends[i], NextFrameTime(ends[i - 1], kWait)) << "wait " << i;
    }
    const int sleeps = time.sleeps - sleepsBefore;
    if (hooked) {
      ASSERT_GE(hookTimes.size(), 20u);
      for (std::size_t i = 1; i < hookTimes.size(); ++i) {
        EXPECT_EQ(hookTimes[i] - hookTimes[i - 1], kPeriod) << "the hook ran late at tick " << i;
      }
      EXPECT_GE(sleeps, 6 * 4) << "a sleep ends at each tick";
    } else {
      EXPECT_LE(sleeps, 6 * 3) << "sleeps in 6 waits";
    }
  }
}

// A key typed on the host while the machine sleeps through a long wait is in the BIOS buffer by
// the next slice, and ends playback after the frame it came in.
TEST(RealTimeWait, AKeyArrivesWithinASliceOfTheSleep) {
  constexpr uint64_t kSlice = 4773;  // 4 ms
  testing::TempDir dir;
  HostTime time;
  auto m = RealTimeMachine(time, InFolder(dir));
  Watcher watcher(*m, kSlice);
  // In the middle of frame 8's wait at -S10 (frames 650 units apart, about 139 ms).
  watcher.keyAt = 7 * 650 * 256 + 300 * 256;
  m->SetHost(&watcher);
  ASSERT_EQ(Play(*m, "-S10").exitStatus, 0);
  m->SetHost(nullptr);
  ASSERT_TRUE(watcher.keyQueuedAt && watcher.keySeenAt);
  EXPECT_LE(*watcher.keySeenAt - *watcher.keyQueuedAt, kSlice + 256);
  EXPECT_LE(watcher.longestGap, kSlice + 256) << "the host was asked at least every slice";
  ASSERT_GE(watcher.clockTimes.size(), 3u);
  const auto keyUnits = static_cast<int32_t>(*watcher.keyQueuedAt / 256);
  EXPECT_GT(watcher.clockTimes.back() + 650, keyUnits) << "playback ended after the frame the key came in";
  EXPECT_LT(watcher.clockTimes.back(), keyUnits);
  // Still a few sleeps a frame apart from the slices, once the first wait (polled every unit,
  // as nothing is known of the waits yet) is over.
  const auto frames = static_cast<int>(watcher.clockTimes.size());
  EXPECT_LE(watcher.polls - watcher.pollsAtFrame[2], (frames - 2) * (650 * 256 / kSlice + 10));
}

// A host whose keys come in on a descriptor (a terminal) is not asked every slice: the machine
// sleeps through to the deadline unless a key arrives, and a key ends the sleep at once.
TEST(RealTimeWait, AKeyOnTheHostsDescriptorEndsTheSleepAtOnce) {
  constexpr uint64_t kSlice = 4773;  // 4 ms
  constexpr int kDescriptor = 7;
  testing::TempDir dir;
  HostTime time;
  const uint64_t startNs = time.ns;
  auto m = RealTimeMachine(time, InFolder(dir));
  Watcher watcher(*m, kSlice);
  watcher.inputDescriptor = kDescriptor;
  // In the middle of frame 8's wait at -S10 (frames 650 units apart, about 139 ms).
  watcher.keyAt = 7 * 650 * 256 + 300 * 256;
  // Rounded up: the input arrives when the key is due, not a fraction of an input clock before.
  time.inputAtNs = startNs + (*watcher.keyAt * 1'000'000'000 + machine::kPitInputHz - 1) / machine::kPitInputHz;
  m->SetHost(&watcher);
  ASSERT_EQ(Play(*m, "-S10").exitStatus, 0);
  m->SetHost(nullptr);
  EXPECT_GT(time.inputSleeps, 0);
  EXPECT_EQ(time.descriptor, kDescriptor);
  EXPECT_EQ(time.sleeps, time.inputSleeps) << "every sleep waited for input";
  ASSERT_TRUE(watcher.keyQueuedAt && watcher.keySeenAt);
  // The next look comes with the key's release, 1 ms after its press, not a slice later.
  EXPECT_LE(*watcher.keySeenAt - *watcher.keyQueuedAt, 1193u + 256) << "the key waited for a slice";
  ASSERT_GE(watcher.clockTimes.size(), 3u);
  const auto keyUnits = static_cast<int32_t>(*watcher.keyQueuedAt / 256);
  EXPECT_LT(watcher.clockTimes.back(), keyUnits);
  EXPECT_GT(watcher.clockTimes.back() + 650, keyUnits) << "playback ended after the frame the key came in";
  // No slices: a few sleeps a frame, as with a host that has nothing to bring in.
  const auto frames = static_cast<int>(watcher.clockTimes.size());
  EXPECT_LE(watcher.polls - watcher.pollsAtFrame[2], (frames - 2) * (650 / 256 + 6));
}

}  // namespace
}  // namespace fliplay

namespace fliplay {
namespace {

// The time between Suspend and Resume is no emulated time: the clock stands, then goes on from
// where it stood; a wait that spans the pause ends that much later on the host. Nested pauses
// (a host's pause while the process is stopped) end with the outer one.
TEST(RealTimeSuspend, ThePausedTimeIsNoEmulatedTime) {
  HostTime host;
  host.readingNs = 0;
  auto time = machine::MakeRealTime(std::make_unique<FakeHostClock>(host));
  host.ns += 1'000'000'000;  // one second after the start
  time->Charge(0);
  const uint64_t atOneSecond = time->Now();
  EXPECT_EQ(atOneSecond, machine::kPitInputHz);
  time->Suspend();
  host.ns += 5'000'000'000;
  time->Charge(0);
  EXPECT_EQ(time->Now(), atOneSecond) << "the clock stands while suspended";
  time->Suspend();
  time->Resume();
  host.ns += 1'000'000'000;
  time->Charge(0);
  EXPECT_EQ(time->Now(), atOneSecond) << "an inner resume does not restart it";
  time->Resume();
  time->Charge(0);
  EXPECT_EQ(time->Now(), atOneSecond);
  host.ns += 500'000'000;
  time->Charge(0);
  EXPECT_EQ(time->Now(), machine::kPitInputHz * 3 / 2);
  // Two seconds of emulated time from here end 2 s later on the host, not 8 s earlier.
  const uint64_t hostBefore = host.ns;
  time->WaitUntil(time->Now() + 2 * machine::kPitInputHz);
  EXPECT_NEAR(static_cast<double>(host.ns - hostBefore), 2e9, 1e3);
  time->Resume();  // one too many: nothing to resume
  time->Charge(0);
  EXPECT_EQ(time->Now(), machine::kPitInputHz * 7 / 2);
}

}  // namespace
}  // namespace fliplay
