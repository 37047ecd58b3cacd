#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

namespace fliplay::host {

// Emulated time as a clock, counted in thousandths of a cycle of the PIT input clock (1,193,182
// cycles a second), so that milliseconds convert to it exactly. In real time it is the host's
// monotonic clock as the machine last read it, so pacing by it reads no clock of its own; in
// virtual time it is the program's own time.
struct InputClock {
  using rep = int64_t;
  using period = std::ratio<1, 1'193'182'000>;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<InputClock>;
  static constexpr bool is_steady = true;

  static time_point At(uint64_t inputClocks) { return time_point(duration(static_cast<rep>(inputClocks) * 1000)); }
};

// How often the front-ends look for input. The machine asks at every step of its idle waits and
// at every frame, up to thousands of times a second; looking at the window system or the
// terminal that often costs more than all the rest of a run, and a key is no later for waiting
// a few milliseconds (the BIOS tick is 55 ms).
class PollPacer {
 public:
  using Clock = InputClock;
  static constexpr Clock::duration kInterval = std::chrono::milliseconds(4);
  // The interval in whole input clocks, rounded up: the slice a real-time sleep is cut into, so
  // that the look after each slice is due.
  static constexpr uint64_t kIntervalInputClocks = static_cast<uint64_t>((kInterval.count() + 999) / 1000);

  // Whether to look now; the first call always does.
  bool Due(Clock::time_point now) {
    if (looked_ && now - last_ < kInterval) return false;
    looked_ = true;
    last_ = now;
    return true;
  }

 private:
  bool looked_ = false;
  Clock::time_point last_{};
};

}  // namespace fliplay::host
