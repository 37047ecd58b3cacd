#include "browser_time.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>

namespace fliplay::web {
namespace {

constexpr double kInputClocksPerMs = static_cast<double>(machine::kPitInputHz) / 1000.0;
// The browser's timers count whole milliseconds, so a wait with less left than this past its
// margin is finished on the fine clock. (The page keeps short timers from nesting, where the
// browser would stretch them to 4 ms.)
constexpr double kShortestTimerMs = 1.0;
// The margin's bounds: at least a little slack for a wake-up on time, at most what a loaded
// browser makes worth a short busy finish.
constexpr double kLeastMarginMs = 0.3;
constexpr double kMostMarginMs = 6.0;
// The longest the module keeps the page's thread without a turn for the page.
constexpr double kLongestBusyMs = 20.0;

}  // namespace

BrowserTime::BrowserTime(const PageControl& control)
    : TimeSource(false), control_(control), basePageMs_(emscripten_get_now()) {
  ReadHostClock();
}

double BrowserTime::EmulatedMsAt(double pageMs) const {
  if (suspended_ > 0) return baseEmulatedMs_;
  return baseEmulatedMs_ + (pageMs - basePageMs_) * rate_.num / rate_.den;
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
  // The first input clock at or after the wanted one, in the page's time.
  const double dueMs = PageMsFor((static_cast<double>(inputClocks) + 0.5) / kInputClocksPerMs);
  const double margin = std::clamp(timerLatenessMs_ + 0.2, kLeastMarginMs, kMostMarginMs);
  const double sleepMs = dueMs - margin - emscripten_get_now();
  // Waits too short for a timer, one after another (a fast speed, a fast rate), hand the page a
  // turn now and then, so that it stays responsive.
  const bool pageTurnDue = emscripten_get_now() - lastSleepEndMs_ > kLongestBusyMs;
  if (sleepMs >= kShortestTimerMs || pageTurnDue) {
    const double wakeMs = emscripten_get_now() + std::max(0.0, sleepMs);
    const bool byPage = PageSleep(std::max(0.0, sleepMs));
    lastSleepEndMs_ = emscripten_get_now();
    if (byPage) {
      // The page woke it (a key, pause, stop): the machine looks at that and waits on.
      ReadHostClock();
      return;
    }
    if (sleepMs >= kShortestTimerMs) {
      timerLatenessMs_ += (std::max(0.0, lastSleepEndMs_ - wakeMs) - timerLatenessMs_) / 8;
    }
  }
  // The rest, less than the margin (or a timer late beyond it): on the fine clock. A clock that
  // counts in steps (Firefox's, by the millisecond) shows the due time only at the step after it,
  // on average half a step late, which each frame would add to its period: the wait ends at the
  // step nearest its time instead, and the program's clock stands at the wanted unit until the
  // page's clock has caught up.
  double last = emscripten_get_now();
  while (last < dueMs - clockStepMs_ / 2) {
    const double now = emscripten_get_now();
    if (now > last) clockStepMs_ = std::min(clockStepMs_, now - last);
    last = now;
  }
  // Within half a step of its time either way the wait has ended at its unit.
  if (inputClocks > now_ && emscripten_get_now() - dueMs < clockStepMs_ / 2) {
    now_ = inputClocks;
  } else {
    ReadHostClock();
  }
}

}  // namespace fliplay::web
