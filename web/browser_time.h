#pragma once

#include <cstdint>

#include "machine/time_source.h"
#include "page_control.h"

namespace fliplay::web {

// Real time in the browser: the page's clock (performance.now()) run at the player's rate and
// held while it is paused, so that the program sees no time pass; and waits that hand control
// back to the page, so the program's busy wait on the clock leaves the tab asleep.
//
// The browser's timers wake late, by up to a millisecond or more (they count whole ones), and
// nested ones wait at least 4 ms. A wait sleeps on a timer to its end (a short one on the fine
// clock) and ends at its unit even when the timer woke a little late: the emulated clock stands
// at the unit and runs on from it, behind the page's clock by that lateness until the next wait
// ends, which is due on the page's clock itself. So no lateness adds up from frame to frame, and
// the tab does not spin to finish a wait exactly.
class BrowserTime final : public machine::TimeSource {
 public:
  explicit BrowserTime(const PageControl& control);
  void WaitUntil(uint64_t inputClocks) override;

  // The page's pause and play: emulated time stands still in between, and a wait sleeps until
  // the page plays on.
  void Suspend() override;
  void Resume() override;
  bool Suspended() const override { return suspended_ > 0; }
  // How many emulated seconds pass in a second of the page's.
  bool SetRate(machine::ClockRate rate) override;
  machine::ClockRate Rate() const override { return rate_; }

  // Emulated time in milliseconds since the machine started.
  double EmulatedMs() const { return static_cast<double>(now_) * 1000.0 / static_cast<double>(machine::kPitInputHz); }

 private:
  void ReadHostClock() override;
  // Emulated milliseconds at page time `pageMs`, and the page time that reaches `emulatedMs`.
  double EmulatedMsAt(double pageMs) const;
  double PageMsFor(double emulatedMs) const;
  void Rebase();

  const PageControl& control_;
  int suspended_ = 0;
  machine::ClockRate rate_;
  // The page clock and emulated time at the last change of rate or pause.
  double basePageMs_ = 0;
  double baseEmulatedMs_ = 0;
  // How far the emulated clock runs behind the page's (both at the player's rate): the lateness
  // of the wait that ended last.
  double lagMs_ = 0;
  // When the latest sleep ended: the page's latest turn.
  double lastSleepEndMs_ = 0;
  // The smallest step the page's clock has been seen to take.
  double clockStepMs_ = 1.0;
};

}  // namespace fliplay::web
