#pragma once

#include <cstdint>

#include "machine/time_source.h"

namespace fliplay::web {

// Real time in the browser: the page's clock (performance.now()), and waits that hand control
// back to the page (emscripten_sleep, which the build's asyncify turns into a timer), so the
// program's busy wait on the clock leaves the tab asleep and its events flowing.
class BrowserTime final : public machine::TimeSource {
 public:
  BrowserTime();
  uint64_t Now() override { return now_; }
  void Charge(uint64_t) override { Read(); }
  void WaitUntil(uint64_t inputClocks) override;
  bool IsVirtual() const override { return false; }

 private:
  void Read();

  double startMs_ = 0;
  uint64_t now_ = 0;
};

}  // namespace fliplay::web
