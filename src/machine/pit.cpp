#include "machine/pit.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "machine/bios_data.h"
#include "machine/machine.h"

namespace fliplay::machine {
namespace {

// The BIOS tick count rolls over at midnight: 1,573,040 (1800B0h) ticks of 65536 input clocks
// make a day of 86,400 seconds at 1,193,182 Hz, give or take a tick.
constexpr uint32_t kTicksPerDay = 0x1800B0;

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

int64_t Mod(int64_t a, int64_t n) {
  const int64_t r = a % n;
  return r < 0 ? r + n : r;
}

// Mode 3 halves: high for (N+1)/2 clocks, then low for N/2.
int64_t HighHalf(uint32_t n) { return (int64_t{n} + 1) / 2; }
int64_t LowHalf(uint32_t n) { return int64_t{n} / 2; }

}  // namespace

Pit::Pit(Machine& m) : m_(m) {
  IoBus& io = m_.Io();
  io.Map<&Pit::ReadCounter, &Pit::WriteCounter>(board::kPitCounter0Port, *this);
  // The command port is write-only; a read floats.
  io.Map<nullptr, &Pit::WriteCommand>(board::kPitCommandPort, *this);

  // The BIOS has set channel 0 to mode 3 with reload 0 (18.2 interrupts a second) before the
  // program starts; the period is taken to begin at power-on.
  Memory& mem = m_.Mem();
  mem.Write32(bda::kTickCount, m_.Settings().startTicks);
  mem.Write8(bda::kMidnightFlag, 0);

  FarPtr timer = m_.NewRomEntry();
  m_.InstallCode(timer, [this](Regs&) { TimerInterrupt(); });
  m_.SetVector(board::kTimerVector, timer);
  FarPtr timeOfDay = m_.NewRomEntry();
  m_.InstallCode(timeOfDay, [this](Regs& r) { TimeOfDay(r); });
  m_.SetVector(board::kTimeOfDayVector, timeOfDay);
  biosUserTick_ = m_.Vector(board::kUserTickVector);

  // While the BIOS's own handlers serve the timer's interrupt, a period's end only counts a
  // tick, which the program sees when it reads the count: a sleep may pass it and count it after.
  m_.AddEventSource({[this] { return NextEvent(); }, [this](uint64_t when) { Fire(when); },
                     [this, timer] {
                       return m_.Vector(board::kTimerVector) == timer &&
                              m_.Vector(board::kUserTickVector) == biosUserTick_;
                     }});
}

int64_t Pit::Now() const { return static_cast<int64_t>(m_.Now()); }

// --- Ports --------------------------------------------------------------------------------------

void Pit::WriteCommand(uint8_t value) {
  // Bits 7-6 select the channel; 3 is the 8254's read-back command. Only channel 0 is here.
  if ((value >> 6) != 0) return;
  const auto access = static_cast<PitAccess>((value >> 4) & 3);
  if (access == PitAccess::Latch) {
    Latch();
    return;
  }
  uint8_t mode = (value >> 1) & 7;
  if (mode >= 6) mode = static_cast<uint8_t>(mode - 4);  // 6 and 7 are 2 and 3 again
  // A control word stops the counter until its new count is written and sets the output to its
  // initial state at once: high in every mode but 0. Coming in the low half of a mode 3 period
  // that is a rising edge, which the interrupt controller takes as a request.
  const int64_t now = Now();
  const bool wasLow = counting_ ? mode_ == 3 && now >= countingFrom_ && !InHighHalf(now) : !outHighWhileStopped_;
  frozenCount_ = CountAt(now);
  counting_ = false;
  outHighWhileStopped_ = mode != 0;
  pendingCount_.reset();
  mode_ = mode;
  access_ = access;
  writeHighNext_ = false;
  readHighNext_ = false;
  latched_.reset();
  ForgetWaits();
  m_.Reschedule();
  if (wasLow && outHighWhileStopped_) m_.RaiseIrq(Irq::Timer);
}

void Pit::WriteCounter(uint8_t value) {
  switch (access_) {
    case PitAccess::Low:
      NewCount(value);
      break;
    case PitAccess::High:
      NewCount(uint32_t{value} << 8);
      break;
    case PitAccess::LowHigh:
      if (!writeHighNext_) {
        writtenLow_ = value;
        writeHighNext_ = true;
      } else {
        writeHighNext_ = false;
        NewCount(writtenLow_ | (uint32_t{value} << 8));
      }
      break;
    case PitAccess::Latch:
      break;
  }
}

uint8_t Pit::ReadCounter() {
  const uint16_t value = latched_ ? *latched_ : static_cast<uint16_t>(CountAt(Now()));
  const auto low = static_cast<uint8_t>(value);
  const auto high = static_cast<uint8_t>(value >> 8);
  switch (access_) {
    case PitAccess::Low:
      latched_.reset();
      return low;
    case PitAccess::High:
      latched_.reset();
      return high;
    case PitAccess::LowHigh:
      if (!readHighNext_) {
        readHighNext_ = true;
        return low;
      }
      readHighNext_ = false;
      latched_.reset();
      return high;
    case PitAccess::Latch:
      break;
  }
  return low;
}

void Pit::Latch() {
  // A latch command while a latched count is still unread is ignored by the 8254.
  if (latched_) return;
  const bool poll = latchedBefore_ && m_.WorkSerial() == workAtLastLatch_;
  if (!poll) EndOfWait();
  // A poll that would see what the previous one saw waits for the next change, or in real time
  // for the moment foreseen. One that comes after a change (the poll's own clocks may cross
  // one) takes the count as it is.
  std::optional<int64_t> foreseen = std::exchange(waits_.foreseenAtTickRead, std::nullopt);
  waits_.sleepAtTickRead = false;
  if (poll && Observable() == lastObserved_) {
    const int64_t now = Now();
    if (const int64_t change = NextObservableChange(now); change > now && change != kNever) {
      int64_t until = change;
      std::optional<int64_t> reading;
      const Wake wake = ForeseenWake(now, reading, false);
      if (wake.laterTick) {
        // The program reads the tick count next: the sleep waits for that, so that the count it
        // latches after goes with the tick count it reads.
        waits_.sleepAtTickRead = true;
        until = now;
      } else if (wake.at > change) {
        until = wake.at;
        foreseen = reading;
      }
      if (until > now) m_.IdleUntil(static_cast<uint64_t>(until));
    }
  }
  latchedBefore_ = true;
  workAtLastLatch_ = m_.WorkSerial();
  lastObserved_ = Observable();
  latched_ = static_cast<uint16_t>(CountAt(Now()));
  NoteReading(foreseen);
}

// --- Waits on the fine clock in real time -------------------------------------------------------

void Pit::NoteReading(std::optional<int64_t> foreseen) {
  // The reading as the program assembles it: the tick count's low three bytes, then 256 minus
  // the high byte of the count.
  const auto high = static_cast<uint8_t>(*latched_ >> 8);
  const int64_t reading = (int64_t{waits_.ticks & 0xFFFFFF} << 8) | static_cast<uint8_t>(256 - high);
  FineClockWaits::Readings& r = waits_.readings;
  if (r.count > 0) r.highestBefore = std::max(r.highestBefore, r.latest);
  r.withTicks = r.withTicks && waits_.ticksRead;
  r.latest = reading;
  // A host that wakes late gives a later reading: then the wait may have ended for that.
  r.latestForeseen = foreseen == reading;
  ++r.count;
  waits_.ticksRead = false;
}

void Pit::EndOfWait() {
  FineClockWaits& w = waits_;
  const FineClockWaits::Readings r = w.readings;
  w.readings = {};
  if (r.count == 0) return;
  if (!r.withTicks) {
    w.base.reset();
    w.units = 0;
    return;
  }
  if (r.latestForeseen) {
    // The program stopped at the reading the sleep went to: its deadline was nearer.
    w.units = 0;
  } else if (r.count >= 2 && w.base) {
    // Every reading but the last was short of the deadline.
    w.units = std::max(w.units, r.highestBefore - *w.base + 1);
  }
  w.base = r.latest;
}

void Pit::ForgetWaits() {
  waits_.readings = {};
  waits_.base.reset();
  waits_.units = 0;
  waits_.sleepAtTickRead = false;
  waits_.foreseenAtTickRead.reset();
}

void Pit::SleepAtTickRead() {
  if (!std::exchange(waits_.sleepAtTickRead, false)) return;
  // Still the poll the latch saw: nothing but reads of the clock since. Otherwise the next latch
  // looks again.
  std::optional<int64_t> reading;
  const int64_t now = Now();
  const Wake wake = m_.WorkSerial() == workAtLastLatch_ ? ForeseenWake(now, reading, true) : Wake{};
  if (!wake.laterTick || wake.at <= now) return;
  m_.IdleUntil(static_cast<uint64_t>(wake.at));
  waits_.foreseenAtTickRead = reading;
}

Pit::Wake Pit::ForeseenWake(int64_t now, std::optional<int64_t>& reading, bool atTickRead) const {
  const FineClockWaits& w = waits_;
  // The program has read the tick count for this reading (at the tick read: for the one before).
  const bool ticksRead = atTickRead ? w.readings.count > 0 : w.ticksRead;
  if (m_.Time().IsVirtual() || w.units == 0 || !w.base || !ticksRead || !w.readings.withTicks) return {};
  // The fine clock as the player sets it, with the tick count of this period in memory.
  if (mode_ != 2 || reload_ != 65536 || access_ != PitAccess::LowHigh || !counting_ || now < countingFrom_ ||
      pendingCount_ || !m_.InterruptsEnabled() || m_.Mem().Read32(bda::kTickCount) != w.ticks) {
    return {};
  }
  // The reading one unit before the deadline foreseen, or as many as make one unit of the host's
  // time when the clock runs faster (a host's wake-up is as late in its own time at any rate).
  // A tick's unit 0 shows only at the end of the period before, with the old tick count, so the
  // unit before that is taken instead.
  const ClockRate rate = m_.Time().Rate();
  const int64_t early = std::max<int64_t>(1, (int64_t{rate.num} + rate.den - 1) / rate.den);
  int64_t target = *w.base + w.units - early;
  if ((target & 0xFF) == 0) --target;
  const int64_t tick = w.ticks & 0xFFFFFF;
  if ((*w.base >> 8) > tick || (target >> 8) < tick) return {};  // midnight has passed, or the moment
  // In a later tick the periods run on as they are: that tick's period starts a whole number of
  // them on. One past midnight would count from 0 again: the sleep goes to this tick's end.
  const int64_t periods = (target >> 8) - tick;
  if (periods > 0 && (target >> 8) >= kTicksPerDay) return {nextIrq_, false};
  // The count's high byte is 256 - f from 256 (f - 1) + 1 clocks into the period on.
  reading = target;
  return {periodStart_ + periods * reload_ + 256 * ((target & 0xFF) - 1) + 1, periods > 0};
}

Pit::Observed Pit::Observable() {
  const auto count = static_cast<uint16_t>(CountAt(Now()));
  const auto byte = static_cast<uint8_t>(access_ == PitAccess::Low ? count : count >> 8);
  return {byte, m_.Mem().Read32(bda::kTickCount)};
}

void Pit::NewCount(uint32_t count) {
  ForgetWaits();
  m_.Reschedule();
  uint32_t n = count == 0 ? 65536 : count;
  // A count of 1 is not allowed in modes 2 and 3; it is taken as 2 so that the period stays finite.
  if (n == 1) n = 2;
  const int64_t now = Now();
  if (!counting_) {
    // After a control word the count is loaded into the counting element on the next clock.
    counting_ = true;
    reload_ = n;
    countingFrom_ = periodStart_ = now + 1;
    nextIrq_ = periodStart_ + n;
    return;
  }
  if (now < countingFrom_) {  // not loaded yet: the later count is the one loaded
    reload_ = n;
    nextIrq_ = periodStart_ + n;
    return;
  }
  // While counting, the new count waits for the next reload: the period's end in mode 2, the end
  // of the current half in mode 3.
  pendingCount_ = n;
  pendingAt_ = SegmentEnd(now);
}

// --- Counting -------------------------------------------------------------------------------------

uint32_t Pit::CountAt(int64_t t) const {
  if (!counting_ || t < countingFrom_) return frozenCount_;
  const uint32_t n = reload_;
  const int64_t pos = Mod(t - periodStart_, n);
  if (mode_ != 3) return static_cast<uint32_t>(n - pos);
  const int64_t q = pos < HighHalf(n) ? pos : pos - HighHalf(n);
  const uint32_t top = n % 2 == 0 ? n : n - 1;
  return static_cast<uint32_t>(top - 2 * q);
}

bool Pit::InHighHalf(int64_t t) const { return Mod(t - periodStart_, reload_) < HighHalf(reload_); }

int64_t Pit::SegmentEnd(int64_t t) const {
  if (!counting_) return kNever;
  if (t < countingFrom_) return countingFrom_;
  const int64_t pos = Mod(t - periodStart_, reload_);
  if (mode_ == 3 && pos < HighHalf(reload_)) return t + (HighHalf(reload_) - pos);
  return t + (reload_ - pos);
}

uint32_t Pit::ValueAfterReload(int64_t at) const {
  const uint32_t n = pendingCount_ && pendingAt_ == at ? *pendingCount_ : reload_;
  return mode_ == 3 && n % 2 != 0 ? n - 1 : n;
}

int64_t Pit::NextObservableChange(int64_t now) const {
  if (!counting_) return kNever;
  if (now < countingFrom_) return countingFrom_;
  int64_t change = now + 1;  // the low byte moves on every clock
  if (access_ != PitAccess::Low) {
    const uint32_t count = CountAt(now);
    const uint32_t high = (count & 0xFFFF) >> 8;
    const uint32_t step = mode_ == 3 ? 2 : 1;
    const int64_t segmentEnd = SegmentEnd(now);
    // Within the current run down the count falls evenly; 65536 (0000h) is followed by FFxxh.
    const int64_t clocks = count == 65536 ? 1 : (count - (high << 8)) / step + 1;
    if (now + clocks < segmentEnd) {
      change = now + clocks;
    } else {
      const uint32_t reloaded = ValueAfterReload(segmentEnd);
      change = ((reloaded & 0xFFFF) >> 8) == high && reloaded == 65536 ? segmentEnd + 1 : segmentEnd;
    }
  }
  // The tick count moves at the period's end, when the timer interrupt can be served.
  if (m_.InterruptsEnabled() && nextIrq_ < change) change = nextIrq_;
  return change;
}

uint64_t Pit::NextEvent() const {
  if (!counting_) return std::numeric_limits<uint64_t>::max();
  int64_t t = nextIrq_;
  if (pendingCount_ && pendingAt_ < t) t = pendingAt_;
  return static_cast<uint64_t>(t);
}

void Pit::Fire(uint64_t when) {
  const auto t = static_cast<int64_t>(when);
  const bool periodEnd = t == nextIrq_;
  if (pendingCount_ && t == pendingAt_) {
    const uint32_t n = *pendingCount_;
    pendingCount_.reset();
    reload_ = n;
    if (periodEnd) {
      periodStart_ = t;
      nextIrq_ = t + n;
    } else {  // mode 3, the start of a low half
      periodStart_ = t - HighHalf(n);
      nextIrq_ = t + LowHalf(n);
    }
  } else if (periodEnd) {
    periodStart_ = t;
    nextIrq_ = t + reload_;
  }
  if (periodEnd) m_.RaiseIrq(Irq::Timer);
}

// --- Observability and test hooks -----------------------------------------------------------------

uint32_t Pit::CountNow() { return CountAt(Now()); }

uint32_t Pit::ClocksIntoPeriod() {
  const int64_t now = Now();
  if (!counting_ || now < countingFrom_) return 0;
  return static_cast<uint32_t>(Mod(now - periodStart_, reload_));
}

void Pit::IdleToPhase(uint32_t clocks) {
  if (!counting_) return;
  const int64_t now = Now();
  const int64_t base = now < countingFrom_ ? countingFrom_ : now;
  const int64_t target = base + Mod(int64_t{clocks} - Mod(base - periodStart_, reload_), reload_);
  m_.IdleUntil(static_cast<uint64_t>(target));
}

// --- The BIOS ---------------------------------------------------------------------------------------

void Pit::TimerInterrupt() {
  Memory& mem = m_.Mem();
  uint32_t ticks = mem.Read32(bda::kTickCount) + 1;
  if (ticks >= kTicksPerDay) {
    ticks = 0;
    mem.Write8(bda::kMidnightFlag, 1);
  }
  mem.Write32(bda::kTickCount, ticks);
  // The user timer hook; the BIOS's own is a lone IRET, which is not called.
  if (m_.Vector(board::kUserTickVector) != biosUserTick_) {
    Regs r;
    m_.Int(0x1C, r);
  }
}

void Pit::TimeOfDay(Regs& r) {
  Memory& mem = m_.Mem();
  switch (r.AH()) {
    case 0x00: {  // read the tick count (CX:DX) and the midnight flag (AL), which reading clears
      SleepAtTickRead();
      const uint32_t ticks = mem.Read32(bda::kTickCount);
      r.cx = static_cast<uint16_t>(ticks >> 16);
      r.dx = static_cast<uint16_t>(ticks);
      r.SetAL(mem.Read8(bda::kMidnightFlag));
      mem.Write8(bda::kMidnightFlag, 0);
      waits_.ticksRead = true;
      waits_.ticks = ticks;
      break;
    }
    case 0x01:  // set the tick count from CX:DX
      mem.Write32(bda::kTickCount, (uint32_t{r.cx} << 16) | r.dx);
      mem.Write8(bda::kMidnightFlag, 0);
      break;
    default:  // the real-time clock functions: there is no real-time clock
      r.carry = true;
      break;
  }
}

}  // namespace fliplay::machine
