#pragma once

#include <cstdint>
#include <memory>

namespace fliplay::machine {

// Emulated time, counted in cycles of the PIT input clock.
inline constexpr uint64_t kPitInputHz = 1'193'182;

// The host's monotonic clock and its sleep, apart from the real time source so that a test can
// stand in for them and run real time deterministically.
class HostClock {
 public:
  virtual ~HostClock() = default;
  virtual uint64_t Nanoseconds() = 0;
  // Sleeps until the clock reads `nanoseconds`; a signal may end the sleep early.
  virtual void SleepUntil(uint64_t nanoseconds) = 0;
  // The same, ending early too when `descriptor` has input to read or has hung up.
  virtual void SleepUntilInput(uint64_t nanoseconds, int /*descriptor*/) { SleepUntil(nanoseconds); }
};

std::unique_ptr<HostClock> MakeMonotonicClock();

// How fast emulated time runs against the host's: num / den, from 1/8 to 8.
struct ClockRate {
  uint32_t num = 1;
  uint32_t den = 1;

  static constexpr uint32_t kMaxTimes = 8;
  static constexpr uint32_t kMaxTerm = 1u << 24;  // keeps the time source's products in 64 bits
  // num / den reduced; a term too large for 32 bits gives the out-of-range 0 / 1.
  static ClockRate Of(uint64_t num, uint64_t den);
  bool IsOwn() const { return num == den; }
  // Half or twice as fast, reduced, but never slower than 1/8 or faster than 8.
  ClockRate Halved() const;
  ClockRate Doubled() const;
  // Whether it lies within 1/8 to 8, with no term 0 or above kMaxTerm.
  bool InRange() const;
  friend bool operator==(const ClockRate& a, const ClockRate& b) {
    return uint64_t{a.num} * b.den == uint64_t{b.num} * a.den;
  }
};

// Where emulated time comes from. The machine charges the cost of each operation the program
// performs; a virtual source turns those charges into time, a real one ignores them and follows
// the host's monotonic clock.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // The time of the latest charge or wait: every device asked during one operation of the
  // program sees the same instant, as the program's port access happens at one instant on the PC.
  uint64_t Now() const { return now_; }
  void Charge(uint64_t inputClocks) {
    if (virtual_) {
      now_ += inputClocks;
    } else {
      ReadHostClock();
    }
  }
  // Lets emulated time reach `inputClocks`: a virtual source jumps there, a real one sleeps. A
  // real one may come back earlier, when a signal has ended its sleep; Now() tells.
  virtual void WaitUntil(uint64_t inputClocks) = 0;
  // The same, a real one coming back early too when `descriptor` (the host's keyboard) has
  // input: a key wakes the PC, as its interrupt ends a HLT.
  virtual void WaitUntilInput(uint64_t inputClocks, int /*descriptor*/) { WaitUntil(inputClocks); }
  bool IsVirtual() const { return virtual_; }
  // Stops and restarts the clock as the program sees it: the time between is no emulated time,
  // as for a PC that was paused (a host's pause, the process stopped by job control). A wait
  // that was running goes on where it stood: a frame that was due comes late, and nothing is
  // made up. Calls nest; both are async-signal-safe, so a signal handler may call them. The host
  // that stands the clock runs no program meanwhile. Virtual time moves only when charged:
  // nothing to stop.
  virtual void Suspend() {}
  virtual void Resume() {}
  virtual bool Suspended() const { return false; }
  // Emulated time runs at `rate` times the host's from now on; false where it cannot be scaled
  // (virtual time, which follows only the program's work).
  virtual bool SetRate(ClockRate /*rate*/) { return false; }
  virtual ClockRate Rate() const { return {}; }

 protected:
  explicit TimeSource(bool isVirtual) : virtual_(isVirtual) {}
  virtual void ReadHostClock() {}

  uint64_t now_ = 0;

 private:
  const bool virtual_;
};

std::unique_ptr<TimeSource> MakeVirtualTime();
std::unique_ptr<TimeSource> MakeRealTime(std::unique_ptr<HostClock> clock = MakeMonotonicClock());

}  // namespace fliplay::machine
