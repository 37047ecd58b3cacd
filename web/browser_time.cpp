#include "browser_time.h"

#include <emscripten.h>

#include <cmath>

namespace fliplay::web {

BrowserTime::BrowserTime() : startMs_(emscripten_get_now()) { Read(); }

void BrowserTime::Read() {
  // performance.now() is monotonic, in milliseconds with a fraction.
  const double elapsedMs = emscripten_get_now() - startMs_;
  const auto clocks = static_cast<uint64_t>(elapsedMs * (static_cast<double>(machine::kPitInputHz) / 1000.0));
  if (clocks > now_) now_ = clocks;
}

void BrowserTime::WaitUntil(uint64_t inputClocks) {
  const double dueMs = startMs_ + static_cast<double>(inputClocks) * 1000.0 / static_cast<double>(machine::kPitInputHz);
  const double leftMs = dueMs - emscripten_get_now();
  // The browser's timers wake no sooner than asked, often later: the program then reads a later
  // clock, as it would after any delay, and its pacing, measured from each wait's end, holds.
  if (leftMs > 0) emscripten_sleep(static_cast<unsigned>(std::ceil(leftMs)));
  Read();
}

}  // namespace fliplay::web
