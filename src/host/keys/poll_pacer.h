#pragma once

#include <chrono>

namespace fliplay::host {

// How often the front-ends look for input. The machine asks at every step of its idle waits,
// thousands of times a second; looking at the window system or the terminal that often costs
// more than all the rest of a run, and a key is no later for waiting a few milliseconds (the
// BIOS tick is 55 ms).
class PollPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kInterval = std::chrono::milliseconds(4);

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
