#include "browser_time.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>

namespace fliplay::web {
namespace {

constexpr double kInputClocksPerMs = static_cast<double>(machine::kPitInputHz) / 1000.0;
// The browser's timers count whole milliseconds, so a wait with less left than this is finished
// on the fine clock. (The page keeps short timers from nesting, where the browser would stretch
// them to 4 ms.)
constexpr double kShortestTimerMs = 1.0;
// A timer wakes up to a millisecond late (it counts whole ones) and a little more; a wait that
// ends later than this was held up by the page (a busy or hidden tab), and the program sees the
// time that has passed.
constexpr double kLongestHoldMs = 4.0;
// The longest the module keeps the page's thread without a turn for the page.
constexpr double kLongestBusyMs = 20.0;

}  // namespace

BrowserTime::BrowserTime(const PageControl& control)
    : TimeSource(false), control_(control), basePageMs_(emscripten_get_now()) {
  ReadHostClock();
}

double BrowserTime::EmulatedMsAt(double pageMs) const {
  if (suspended_ > 0) return baseEmulatedMs_;
  return baseEmulatedMs_ + (pageMs - lagMs_ - basePageMs_) * rate_.num / rate_.den;
}

double BrowserTime::PageMsFor(double emulatedMs) const {
  return basePageMs_ + (emulatedMs - baseEmulatedMs_) * rate_.den / rate_.num;
}

void BrowserTime::ReadHostClock() {
  const double ms = EmulatedMsAt(emscripten_get_now());
  const auto clocks = static_cast<uint64_t>(std::max(0.0, ms) * kInputClocksPerMs);
  if (clocks > now_) now_ = clocks;
}

void BrowserTime::Rebase() {
  const double pageMs = emscripten_get_now();
  baseEmulatedMs_ = EmulatedMsAt(pageMs);
  basePageMs_ = pageMs;
  lagMs_ = 0;
}

void BrowserTime::Suspend() {
  Rebase();
  ++suspended_;
}

void BrowserTime::Resume() {
  if (suspended_ == 0) return;
  Rebase();
  --suspended_;
}

bool BrowserTime::SetRate(machine::ClockRate rate) {
  if (!rate.InRange()) return false;
  Rebase();
  rate_ = rate;
  return true;
}

void BrowserTime::WaitUntil(uint64_t inputClocks) {
  if (control_.stopRequested) throw PageStop{};
  if (suspended_ > 0) {
    // Until the page plays on or stops; the machine then waits on from the same instant.
    PageSleep(-1);
    lastSleepEndMs_ = emscripten_get_now();
    if (control_.stopRequested) throw PageStop{};
    ReadHostClock();
    return;
  }
  // The first input clock at or after the wanted one, in the page's time, on the page's clock
  // itself: the emulated clock's lag behind it (below) is not carried from one wait to the next.
  const double dueMs = PageMsFor((static_cast<double>(inputClocks) + 0.5) / kInputClocksPerMs);
  const double sleepMs = dueMs - emscripten_get_now();
  // Waits too short for a timer, one after another (a fast speed, a fast rate), hand the page a
  // turn now and then, so that it stays responsive.
  const bool pageTurnDue = emscripten_get_now() - lastSleepEndMs_ > kLongestBusyMs;
  if (sleepMs >= kShortestTimerMs || pageTurnDue) {
    const bool byPage = PageSleep(std::max(0.0, sleepMs));
    lastSleepEndMs_ = emscripten_get_now();
    if (byPage) {
      // The page woke it (a key, pause, stop): the machine looks at that and waits on.
      ReadHostClock();
      return;
    }
  }
  // The rest of a wait too short for a timer: on the fine clock. A clock that counts in steps
  // (Firefox's, by the millisecond) shows the due time only at the step after it, on average half
  // a step late: the wait ends at the step nearest its time instead.
  double last = emscripten_get_now();
  while (last < dueMs - clockStepMs_ / 2) {
    const double now = emscripten_get_now();
    if (now > last) clockStepMs_ = std::min(clockStepMs_, now - last);
    last = now;
  }
  // The wait ends at its unit even though the timer woke a little late: the emulated clock
  // stands there and runs on from it, behind the page's by that lateness until the next wait
  // ends. The program counts its next deadline from this reading, so the lateness is not added
  // to its period, and the next wait is due on the page's own clock again.
  if (last - dueMs >= kLongestHoldMs) {
    lagMs_ = 0;
    ReadHostClock();
  } else if (inputClocks > now_) {
    now_ = inputClocks;
    lagMs_ = last - PageMsFor(static_cast<double>(inputClocks) / kInputClocksPerMs);
  } else {
    ReadHostClock();
  }
}

}  // namespace fliplay::web
