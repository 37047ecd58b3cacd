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
};

std::unique_ptr<HostClock> MakeMonotonicClock();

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
  bool IsVirtual() const { return virtual_; }
  // Stops and restarts the clock as the program sees it: the time between is no emulated time,
  // as for a PC that was paused (the process stopped by job control, a host's pause). A frame
  // that was due comes late, and nothing is made up. Calls nest; both are async-signal-safe, so
  // a signal handler may call them. Virtual time only moves when charged: nothing to stop.
  virtual void Suspend() {}
  virtual void Resume() {}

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
