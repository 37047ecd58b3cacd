#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/bios_data.h"
#include "machine/cpu.h"
#include "machine/machine.h"
#include "machine/pit.h"
#include "pc/clock.h"
#include "program_harness.h"

namespace fliplay {
namespace {

using machine::Machine;
using machine::MachineSettings;
using machine::Regs;

constexpr uint16_t kCounter = 0x40;
constexpr uint16_t kCommand = 0x43;
constexpr uint32_t kTickClocks = 65536;

// Settings under which no operation costs time: the tests place every access at an exact input
// clock by letting time pass.
MachineSettings Untimed(uint32_t startTicks = 0) {
  MachineSettings s;
  s.cost.portAccess = 0;
  s.cost.interruptCall = 0;
  s.startTicks = startTicks;
  return s;
}

uint32_t Ticks(const Machine& m) { return m.Mem().Read32(machine::bda::kTickCount); }

// Programs channel 0 at the current time; the count is loaded on the next input clock.
void Program(Machine& m, uint8_t command, const std::vector<uint8_t>& count) {
  m.Out(kCommand, command);
  for (uint8_t b : count) m.Out(kCounter, b);
}

struct CountCase {
  const char* name;
  uint8_t command;
  std::vector<uint8_t> count;
  uint32_t clocksAfterLoad;
  std::vector<uint8_t> latchedBytes;
};

class PitCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(PitCountTest, LatchedCountFollowsTheMode) {
  const CountCase& c = GetParam();
  Machine m(Untimed());
  Program(m, c.command, c.count);  // at clock 0: the count is in the counter from clock 1
  m.IdleUntil(1 + c.clocksAfterLoad);
  m.Out(kCommand, 0x00);
  for (uint8_t expected : c.latchedBytes) EXPECT_EQ(m.In(kCounter), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PitCountTest,
    ::testing::Values(
        // Mode 2, reload 0 (65536): 0000h on the clock of the load, then FFFFh down to 0001h.
        CountCase{"Mode2Loaded", 0x34, {0, 0}, 0, {0x00, 0x00}},
        CountCase{"Mode2FirstClock", 0x34, {0, 0}, 1, {0xFF, 0xFF}},
        CountCase{"Mode2HighByteFF", 0x34, {0, 0}, 255, {0x01, 0xFF}},
        CountCase{"Mode2LastClock", 0x34, {0, 0}, 65535, {0x01, 0x00}},
        CountCase{"Mode2Reloaded", 0x34, {0, 0}, 65536, {0x00, 0x00}},
        CountCase{"Mode2Small", 0x34, {0xE8, 0x03}, 999, {0x01, 0x00}},
        CountCase{"Mode2SmallReloaded", 0x34, {0xE8, 0x03}, 1000, {0xE8, 0x03}},
        // Mode 3 counts by twos, twice per period.
        CountCase{"Mode3FirstClock", 0x36, {0, 0}, 1, {0xFE, 0xFF}},
        CountCase{"Mode3EndOfHighHalf", 0x36, {0, 0}, 32767, {0x02, 0x00}},
        CountCase{"Mode3LowHalf", 0x36, {0, 0}, 32768, {0x00, 0x00}},
        CountCase{"Mode3LowHalfNext", 0x36, {0, 0}, 32769, {0xFE, 0xFF}},
        CountCase{"Mode3EvenSecondHalf", 0x36, {6, 0}, 3, {6, 0}},
        // An odd count: N-1 down to 0 in the longer high half, N-1 down to 2 in the low half.
        CountCase{"Mode3OddHighHalfEnd", 0x36, {5, 0}, 2, {0, 0}},
        CountCase{"Mode3OddLowHalf", 0x36, {5, 0}, 3, {4, 0}},
        CountCase{"Mode3OddLowHalfEnd", 0x36, {5, 0}, 4, {2, 0}},
        CountCase{"Mode3OddNextPeriod", 0x36, {5, 0}, 5, {4, 0}},
        CountCase{"LowByteOnly", 0x14, {0x10}, 3, {0x0D}},
        CountCase{"HighByteOnly", 0x24, {0x01}, 0, {0x01}},
        CountCase{"HighByteOnlyNextClock", 0x24, {0x01}, 1, {0x00}},
        CountCase{"Mode6IsMode2", 0x3C, {0xE8, 0x03}, 999, {0x01, 0x00}},
        CountCase{"Mode7IsMode3", 0x3E, {5, 0}, 2, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PitTest, PowerOnIsMode3WithReload65536) {
  Machine m(Untimed());
  EXPECT_EQ(m.Timer().Mode(), 3);
  EXPECT_EQ(m.Timer().Reload(), 65536u);
  EXPECT_EQ(m.Timer().Access(), machine::PitAccess::LowHigh);
  m.IdleUntil(3 * kTickClocks + 5);
  EXPECT_EQ(Ticks(m), 3u);
}

TEST(PitTest, LatchHoldsTheCountUntilBothBytesAreRead) {
  Machine m(Untimed());
  Program(m, 0x34, {0, 0});
  m.IdleUntil(1 + 10);
  m.Out(kCommand, 0x00);
  m.IdleUntil(1 + 500);
  m.Out(kCommand, 0x00);  // ignored: the first latched count is still unread
  EXPECT_EQ(m.In(kCounter), 0xF6);  // 65536 - 10 = FFF6h
  EXPECT_EQ(m.In(kCounter), 0xFF);
  // Without a latch each byte comes from the running count: 65536 - 500 = FE0Ch.
  EXPECT_EQ(m.In(kCounter), 0x0C);
  EXPECT_EQ(m.In(kCounter), 0xFE);
}

struct InterruptCase {
  const char* name;
  uint8_t command;
  std::vector<uint8_t> count;
  uint32_t clocksAfterLoad;
  uint32_t ticks;
};

class PitInterruptTest : public ::testing::TestWithParam<InterruptCase> {};

// IRQ0 comes on the rising edge of the output: at the end of each period.
TEST_P(PitInterruptTest, TicksAtEachPeriodEnd) {
  const InterruptCase& c = GetParam();
  Machine m(Untimed());
  Program(m, c.command, c.count);
  m.IdleUntil(1 + c.clocksAfterLoad);
  EXPECT_EQ(Ticks(m), c.ticks);
}

INSTANTIATE_TEST_SUITE_P(Cases, PitInterruptTest,
                         ::testing::Values(InterruptCase{"Mode2BeforeEnd", 0x34, {0xE8, 0x03}, 999, 0},
                                           InterruptCase{"Mode2AtEnd", 0x34, {0xE8, 0x03}, 1000, 1},
                                           InterruptCase{"Mode2ThirdEnd", 0x34, {0xE8, 0x03}, 3000, 3},
                                           InterruptCase{"Mode2Reload0", 0x34, {0, 0}, 65535, 0},
                                           InterruptCase{"Mode2Reload0End", 0x34, {0, 0}, 65536, 1},
                                           InterruptCase{"Mode3MidPeriod", 0x36, {5, 0}, 4, 0},
                                           InterruptCase{"Mode3AtEnd", 0x36, {5, 0}, 5, 1},
                                           InterruptCase{"Mode3TwoPeriods", 0x36, {5, 0}, 10, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PitTest, NewCountWhileCountingWaitsForTheReload) {
  // Mode 2: the running period keeps its length; the next one has the new count.
  Machine m(Untimed());
  Program(m, 0x34, {0xE8, 0x03});  // 1000, loaded at clock 1
  m.IdleUntil(1 + 300);
  m.Out(kCounter, 0xF4);  // 500
  m.Out(kCounter, 0x01);
  m.IdleUntil(1 + 999);
  EXPECT_EQ(m.Timer().CountNow(), 1u);
  m.IdleUntil(1 + 1000);
  EXPECT_EQ(m.Timer().CountNow(), 500u);
  EXPECT_EQ(Ticks(m), 1u);
  m.IdleUntil(1 + 1499);
  EXPECT_EQ(Ticks(m), 1u);
  m.IdleUntil(1 + 1500);
  EXPECT_EQ(Ticks(m), 2u);
}

TEST(PitTest, NewCountInMode3TakesEffectAtTheHalfPeriodsEnd) {
  Machine m(Untimed());
  Program(m, 0x36, {0xE8, 0x03});  // 1000: high for 500 clocks, low for 500
  m.IdleUntil(1 + 100);
  m.Out(kCounter, 0x58);  // 600
  m.Out(kCounter, 0x02);
  m.IdleUntil(1 + 499);
  EXPECT_EQ(m.Timer().CountNow(), 2u);
  m.IdleUntil(1 + 500);  // the low half begins with the new count: 300 clocks of it
  EXPECT_EQ(m.Timer().CountNow(), 600u);
  m.IdleUntil(1 + 799);
  EXPECT_EQ(Ticks(m), 0u);
  m.IdleUntil(1 + 800);
  EXPECT_EQ(Ticks(m), 1u);
  m.IdleUntil(1 + 1400);
  EXPECT_EQ(Ticks(m), 2u);
}

struct ControlWordCase {
  const char* name;
  uint32_t at;  // input clock of the control word, in the power-on mode 3 period
  uint32_t ticks;
};

class PitControlWordTest : public ::testing::TestWithParam<ControlWordCase> {};

// A control word sets the output high at once; in the low half of mode 3 that is an edge.
TEST_P(PitControlWordTest, OutputGoesHigh) {
  const ControlWordCase& c = GetParam();
  Machine m(Untimed());
  m.IdleUntil(c.at);
  m.Out(kCommand, 0x34);
  m.IdleUntil(c.at + 10);
  EXPECT_EQ(Ticks(m), c.ticks);
  EXPECT_EQ(m.Timer().Mode(), 2);
  // The counter stands still until the count is written.
  const uint32_t stopped = m.Timer().CountNow();
  m.IdleUntil(c.at + 100);
  EXPECT_EQ(m.Timer().CountNow(), stopped);
}

INSTANTIATE_TEST_SUITE_P(Cases, PitControlWordTest,
                         ::testing::Values(ControlWordCase{"HighHalf", 1000, 0}, ControlWordCase{"LowHalf", 40000, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MaskedCase {
  const char* name;
  uint32_t maskedClocks;  // from 1000 clocks into a period
  uint32_t ticksAtUnmask;
  uint32_t ticksAfterFourPeriods;
};

class MaskedTickTest : public ::testing::TestWithParam<MaskedCase> {};

// One request is held while interrupts are masked and served when they are unmasked; the
// ticks beyond it are lost, and the timer keeps its own pace.
TEST_P(MaskedTickTest, OneTickHeldTheRestLost) {
  const MaskedCase& c = GetParam();
  Machine m(Untimed(100));
  m.IdleUntil(1000);
  m.Cli();
  m.IdleUntil(1000 + c.maskedClocks);
  EXPECT_EQ(Ticks(m), 100u) << "no tick is counted while masked";
  m.Sti();
  EXPECT_EQ(Ticks(m), c.ticksAtUnmask);
  m.IdleUntil(4 * kTickClocks + 10);
  EXPECT_EQ(Ticks(m), c.ticksAfterFourPeriods);
}

INSTANTIATE_TEST_SUITE_P(Cases, MaskedTickTest,
                         ::testing::Values(MaskedCase{"NoPeriodEnd", 1000, 100, 104},
                                           MaskedCase{"OnePeriodEnd", kTickClocks, 101, 104},
                                           MaskedCase{"ThreePeriodEnds", 3 * kTickClocks, 101, 102}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MidnightCase {
  const char* name;
  uint32_t startTicks;
  uint32_t ticks;  // after one period
  uint8_t flag;
};

class MidnightTest : public ::testing::TestWithParam<MidnightCase> {};

TEST_P(MidnightTest, TickCountRollsOverWithItsFlag) {
  const MidnightCase& c = GetParam();
  Machine m(Untimed(c.startTicks));
  m.IdleUntil(kTickClocks);
  Regs r;
  r.ax = 0x0000;
  m.Int(0x1A, r);
  EXPECT_EQ((uint32_t{r.cx} << 16) | r.dx, c.ticks);
  EXPECT_EQ(r.AL(), c.flag);
  // Reading the flag clears it.
  Regs again;
  m.Int(0x1A, again);
  EXPECT_EQ(again.AL(), 0);
  EXPECT_EQ(m.Mem().Read8(machine::bda::kMidnightFlag), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MidnightTest,
                         ::testing::Values(MidnightCase{"Morning", 0, 1, 0},
                                           MidnightCase{"LastTickButOne", 0x1800AE, 0x1800AF, 0},
                                           MidnightCase{"LastTick", 0x1800AF, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The fine clock -------------------------------------------------------------------------------

machine::Pit& Timer() { return machine::Current().Timer(); }

TEST(FineClockTest, LeavesTheTimerInMode2) {
  auto run = testing::RunBody([] { pc::SetClockMode(); });
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.M().Timer().Mode(), 2);
  EXPECT_EQ(run.M().Timer().Reload(), 65536u);
  EXPECT_EQ(run.M().Timer().Access(), machine::PitAccess::LowHigh);
}

struct ReadingCase {
  const char* name;
  uint32_t portClocks;   // the cost of a port access: the time from the BIOS call to the latch
  uint32_t latchAt;      // input clocks after the count was loaded
  uint32_t tickOffset;   // ticks the reading's tick part is past the start
  uint8_t fraction;
};

class FineClockReadingTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(FineClockReadingTest, CombinesTicksAndHighByte) {
  const ReadingCase& c = GetParam();
  constexpr uint32_t kStart = 0x012345;
  MachineSettings s = Untimed(kStart);
  s.cost.portAccess = c.portClocks;
  pc::ClockTime reading = 0;
  auto run = testing::RunBody(
      [&] {
        pc::SetClockMode();
        const uint32_t callAt = c.latchAt - c.portClocks;
        if (callAt >= kTickClocks) Timer().IdleToPhase(kTickClocks - 1);
        Timer().IdleToPhase(callAt % kTickClocks);
        reading = pc::ReadClock();
      },
      s);
  ASSERT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(reading, static_cast<pc::ClockTime>((kStart + c.tickOffset) * 256 + c.fraction));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FineClockReadingTest,
    ::testing::Values(ReadingCase{"HighByteFF", 1, 1, 0, 1},
                      ReadingCase{"LastFF", 1, 256, 0, 1},
                      ReadingCase{"FirstFE", 1, 257, 0, 2},
                      ReadingCase{"HighByte01", 1, 65280, 0, 255},
                      // The last 256 clocks of the period read 00h before the tick has come.
                      ReadingCase{"HighByte00AtTheEnd", 1, 65281, 0, 0},
                      ReadingCase{"LastClock", 1, 65535, 0, 0},
                      ReadingCase{"ReloadedAfterTheCall", 1, 65536, 0, 0},
                      ReadingCase{"CallAtTheTick", 1, 65537, 1, 1},
                      // The period ends between the BIOS call and the latch: the old tick count with
                      // the new period's fraction.
                      ReadingCase{"TickBetweenCallAndLatch", 4, 65538, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FineClockTest, ReadingAcrossTheTickIsFollowedByCorrectOnes) {
  constexpr uint32_t kStart = 500;
  MachineSettings s = Untimed(kStart);
  s.cost.portAccess = 4;
  std::vector<pc::ClockTime> readings;
  auto run = testing::RunBody(
      [&] {
        pc::SetClockMode();
        Timer().IdleToPhase(65534);
        for (int i = 0; i < 3; ++i) readings.push_back(pc::ReadClock());
      },
      s);
  ASSERT_EQ(readings.size(), 3u);
  EXPECT_EQ(readings[0], static_cast<pc::ClockTime>(kStart * 256 + 1));
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(readings[i] / 256, static_cast<pc::ClockTime>(kStart + 1)) << i;
    EXPECT_GT(readings[i], readings[i - 1]) << i;
  }
}

struct RepeatCase {
  const char* name;
  bool workBetween;
  pc::ClockTime difference;
};

class FineClockRepeatTest : public ::testing::TestWithParam<RepeatCase> {};

// Two readings with work between them see the same tick and high byte and agree; two readings
// in a row are a busy poll, and the second waits for the high byte to move.
TEST_P(FineClockRepeatTest, SecondReading) {
  const RepeatCase& c = GetParam();
  MachineSettings s = Untimed();
  s.cost.portAccess = 1;
  pc::ClockTime first = 0, second = 0;
  testing::RunBody(
      [&] {
        pc::SetClockMode();
        Timer().IdleToPhase(1000);
        first = pc::ReadClock();
        if (c.workBetween) machine::cpu::In(0x61);
        second = pc::ReadClock();
      },
      s);
  EXPECT_EQ(second - first, c.difference);
}

INSTANTIATE_TEST_SUITE_P(Cases, FineClockRepeatTest,
                         ::testing::Values(RepeatCase{"WithWork", true, 0}, RepeatCase{"BusyPoll", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FineClockTest, FallsBackAtMidnightAndTakesTheFlag) {
  pc::ClockTime before = 0, after = 0;
  auto run = testing::RunBody(
      [&] {
        pc::SetClockMode();
        Timer().IdleToPhase(30000);
        before = pc::ReadClock();
        Timer().IdleToPhase(20000);
        after = pc::ReadClock();
      },
      Untimed(0x1800AF));
  EXPECT_EQ(before / 256, 0x1800AF);
  EXPECT_EQ(after / 256, 0);
  EXPECT_EQ(run.M().Mem().Read8(machine::bda::kMidnightFlag), 0) << "ReadClock consumed the flag";
}

// A wait of a thousand frames at 650 units each: with the default costs every poll of a busy
// wait moves the clock on by one unit, so the wait ends at its deadline in virtual time.
TEST(FineClockTest, BusyWaitOfAThousandFramesEndsOnTime) {
  constexpr pc::ClockTime kUnits = 1000 * 650;
  pc::ClockTime start = 0, last = 0;
  uint64_t startClocks = 0, endClocks = 0, polls = 0, stepsBack = 0, skips = 0;
  testing::RunBody([&] {
    pc::SetClockMode();
    start = pc::ReadClock();
    startClocks = machine::Current().Now();
    last = start;
    pc::ClockTime highest = start;
    while (last < start + kUnits) {
      const pc::ClockTime reading = pc::ReadClock();
      if (reading < last) {
        ++stepsBack;
        EXPECT_LT(last - reading, 256);
      }
      // Forward readings come one unit at a time; only a tick's unit 0, which shows with the old
      // tick count, is passed over.
      if (reading > highest) {
        if (reading != highest + 1 && !(reading == highest + 2 && reading % 256 == 1)) ++skips;
        highest = reading;
      }
      last = reading;
      ++polls;
    }
    endClocks = machine::Current().Now();
  });
  const auto periodEnds = static_cast<uint64_t>((start + kUnits) / 256 - start / 256);
  EXPECT_GE(last, start + kUnits);
  EXPECT_LE(last, start + kUnits + 1);
  // One step back to fraction 0 in the last 256 clocks of each period, and one more poll that
  // waits for the tick itself.
  EXPECT_EQ(stepsBack, periodEnds);
  EXPECT_EQ(skips, 0u);
  EXPECT_GE(polls, static_cast<uint64_t>(kUnits));
  EXPECT_LE(polls, static_cast<uint64_t>(kUnits) + 2 * periodEnds + 1);
  const uint64_t elapsed = endClocks - startClocks;
  EXPECT_GE(elapsed, uint64_t{kUnits} * 256 - 256);
  EXPECT_LE(elapsed, uint64_t{kUnits} * 256 + 256);
}

// A clock of the host's own, as a browser page gives the machine: the machine's waits reach it,
// so the host can hand control back to its event loop there; here it only counts them.
class CountingTime final : public machine::TimeSource {
 public:
  explicit CountingTime(uint64_t& waits) : waits_(waits) {}
  uint64_t Now() override { return now_; }
  void Charge(uint64_t inputClocks) override { now_ += inputClocks; }
  void WaitUntil(uint64_t inputClocks) override {
    ++waits_;
    if (inputClocks > now_) now_ = inputClocks;
  }
  bool IsVirtual() const override { return false; }

 private:
  uint64_t now_ = 0;
  uint64_t& waits_;
};

TEST(FineClockTest, BusyWaitWaitsOnTheHostsClock) {
  uint64_t waits = 0;
  Machine m(Untimed(), std::make_unique<CountingTime>(waits));
  EXPECT_FALSE(m.Time().IsVirtual());
  machine::CurrentMachineScope scope(m);
  pc::SetClockMode();
  const uint64_t waitsBefore = waits;
  const pc::ClockTime start = pc::ReadClock();
  const uint64_t startClocks = m.Now();
  pc::ClockTime last = start;
  while (last < start + 100) last = pc::ReadClock();
  // One wait for each unit the poll saw pass, none spent spinning without one.
  EXPECT_GE(waits - waitsBefore, 100u);
  EXPECT_LE(waits - waitsBefore, 103u);
  // The first unit was partly gone at the start.
  EXPECT_GT(m.Now() - startClocks, uint64_t{99} * 256);
}

}  // namespace
}  // namespace fliplay
