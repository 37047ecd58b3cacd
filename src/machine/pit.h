#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "machine/memory.h"
#include "machine/regs.h"

namespace fliplay::machine {

class Machine;

// How the program reads and writes the 16-bit count through the one 8-bit port (bits 5-4 of
// the control word).
enum class PitAccess : uint8_t { Latch = 0, Low = 1, High = 2, LowHigh = 3 };

// The 8253/8254 programmable interval timer's channel 0 and the BIOS time of day it drives
// (interrupt 08h, the tick count in the BIOS data area, interrupt 1Ah).
//
// The channel is clocked at 1,193,182 Hz (one emulated time unit) with its gate tied high, as on
// the PC, and raises IRQ0 on each rising edge of its output: at the end of every period in
// modes 2 and 3. Mode 2 counts N, N-1, ..., 1; mode 3 counts N, N-2, ..., 2 in each half of the
// period (for an odd N: N-1, N-3, ..., 0 in the longer high half, N-1, ..., 2 in the low half).
// A reload of 0 means 65536, which reads back as 0000h; a count of 1, which modes 2 and 3 do not
// allow, is taken as 2.
//
// A control word stops the counter (it keeps showing its count) and sets the output high at
// once, which is a rising edge and so an interrupt when it was low (in the second half of a
// mode 3 period); the count written after it is loaded on the next input clock. A count written
// while the counter runs is loaded at its next reload: the period's end in mode 2, the half
// period's end in mode 3. Modes 0, 1, 4 and 5, BCD counting and the 8254's read-back command are
// not modelled: neither the BIOS nor the program uses them, and the channel counts those modes
// as mode 2, in binary. Channels 1 and 2 (speaker and refresh) are not there; commands for them
// are ignored.
//
// Busy waiting: a counter latch command that comes with no other work of the program since the
// previous latch command (Machine::WorkSerial unchanged), and would show what that one showed,
// is taken as one turn of a poll loop. Before the count is latched, the machine lets time pass
// until what the program can observe through the latch next changes: the count's high byte (the
// low byte in low-byte-only access) or, with interrupts enabled, the BIOS tick count at the
// period's end. So in virtual time a poll of the fine clock costs one of its units (256 input
// clocks) instead of the few bus cycles of its instructions, and a wait of n units ends after
// about n polls at the time it should; in real time the host sleeps instead of spinning.
//
// Real time: a wait on the fine clock (the tick count from interrupt 1Ah, then the latched count,
// in mode 2 with reload 65536, as the player's clock reads it) ends at a deadline the program
// counts from its last reading of the previous wait, the same number of units after it in every
// wait of a run. The timer learns that number from the waits it has seen: the highest reading of
// a wait before its last one was still short of the deadline, so it is a lower bound that never
// foresees a deadline too late. A poll then sleeps through to the moment of the reading one unit
// before the foreseen deadline and polls finely from there, so a wait costs the host two
// wake-ups, not one per unit. A moment in a later tick than the one the program holds is slept
// to when the program next reads the tick count, not in the latch, so that the count it latches
// then goes with the tick count it has just read; the ticks between are counted as the sleep
// ends. A wait that ends at the reading the sleep went to was shorter than foreseen: the timer
// forgets what it learned and polls finely until it has learned again, as it does when the
// program sets the timer again (a new run: its speed may be another).
class Pit {
 public:
  explicit Pit(Machine& m);

  // Observability.
  uint8_t Mode() const { return mode_; }
  uint32_t Reload() const { return reload_; }  // 2 to 65536
  PitAccess Access() const { return access_; }
  // The counting element now, 0 to 65536 (65536 reads back as 0000h).
  uint32_t CountNow();

  // Test hooks: how far the counter is into its current period (0 at the input clock on which
  // it was loaded with its reload value), and letting time pass until it is at `clocks` into
  // a period (the next such moment).
  uint32_t ClocksIntoPeriod();
  void IdleToPhase(uint32_t clocks);

 private:
  void WriteCommand(uint8_t value);
  void WriteCounter(uint8_t value);
  uint8_t ReadCounter();
  void Latch();
  void NewCount(uint32_t count);

  // The waits on the fine clock in real time.
  void EndOfWait();
  void NoteReading(std::optional<int64_t> foreseen);
  // Where a poll sleeps to: the moment of the reading one unit before the foreseen deadline
  // (`reading`), 0 when none is foreseen; `laterTick` when it lies in a later tick than the tick
  // count the program holds. `atTickRead`: asked as the program reads the tick count.
  struct Wake {
    int64_t at = 0;
    bool laterTick = false;
  };
  Wake ForeseenWake(int64_t now, std::optional<int64_t>& reading, bool atTickRead) const;
  // A poll whose moment lies in a later tick sleeps when the program next reads the tick count.
  void SleepAtTickRead();
  void ForgetWaits();

  // Counting.
  uint32_t CountAt(int64_t t) const;
  bool InHighHalf(int64_t t) const;
  int64_t SegmentEnd(int64_t t) const;     // the next reload after t
  uint32_t ValueAfterReload(int64_t at) const;
  int64_t NextObservableChange(int64_t now) const;
  uint64_t NextEvent() const;
  void Fire(uint64_t when);

  // The BIOS.
  void TimerInterrupt();
  void TimeOfDay(Regs& r);

  int64_t Now() const;

  Machine& m_;

  uint8_t mode_ = 3;
  PitAccess access_ = PitAccess::LowHigh;
  uint32_t reload_ = 65536;

  // The counter runs from `countingFrom_` on; before that (and after a control word until the
  // new count is written) it shows `frozenCount_`. `periodStart_` is the input clock on which
  // the current period (the high half in mode 3) began; `nextIrq_` the next rising edge.
  bool counting_ = true;
  int64_t countingFrom_ = 0;
  int64_t periodStart_ = 0;
  int64_t nextIrq_ = 65536;
  uint32_t frozenCount_ = 0;
  bool outHighWhileStopped_ = true;
  // A count written while the counter runs takes effect at the next reload (mode 2) or the end
  // of the current half period (mode 3).
  std::optional<uint32_t> pendingCount_;
  int64_t pendingAt_ = 0;

  // The byte pointers of the two-byte access, apart for reading and writing as on the 8254.
  bool writeHighNext_ = false;
  uint8_t writtenLow_ = 0;
  bool readHighNext_ = false;
  std::optional<uint16_t> latched_;

  // What the program saw through the previous latch: the byte of the count that moves slowest
  // in the access mode, and the tick count.
  struct Observed {
    uint8_t countByte = 0;
    uint32_t ticks = 0;
    friend bool operator==(const Observed&, const Observed&) = default;
  };
  Observed Observable();
  bool latchedBefore_ = false;
  uint64_t workAtLastLatch_ = 0;
  Observed lastObserved_;
  // The user timer hook (1Ch) as the BIOS left it; the tick handler calls it once it is taken.
  FarPtr biosUserTick_;

  struct FineClockWaits {
    // Interrupt 1Ah has returned this tick count since the last latch command.
    bool ticksRead = false;
    uint32_t ticks = 0;
    // The readings since the program last did other work: how many, whether each came with the
    // tick count read before it, the latest, the highest before it, and whether the latest was
    // the one a sleep went to the moment of.
    struct Readings {
      int count = 0;
      bool withTicks = true;
      int64_t latest = 0;
      int64_t highestBefore = std::numeric_limits<int64_t>::min();
      bool latestForeseen = false;
    } readings;
    // The last reading of the previous wait, which the program counts the deadline from, and
    // the units from it to the deadline learned so far (0: none).
    std::optional<int64_t> base;
    int64_t units = 0;
    // A latch left the sleep to the tick read after it; the reading such a sleep went to.
    bool sleepAtTickRead = false;
    std::optional<int64_t> foreseenAtTickRead;
  } waits_;
};

}  // namespace fliplay::machine
