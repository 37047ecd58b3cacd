#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/frontends/front_end.h"
#include "host/run.h"
#include "machine/host_link.h"
#include "machine/time_source.h"
#include "page_control.h"

namespace fliplay::web {

// The browser page as a front-end: the player element's picture, text screen and events, the
// keys typed or tapped on it.
class PageFrontEnd final : public host::FrontEnd {
 public:
  // With the virtual clock the program never waits, so each frame hands control back to the
  // page to show it. `time` is the machine's, for the emulated
  // time of each frame.
  PageFrontEnd(bool virtualClock, const PageControl& control, const machine::TimeSource& time);

  void ModeSet(uint8_t mode) override;
  void Present(const host::Picture& picture) override;
  void Poll(host::KeySink& keys, uint64_t nowInputClocks) override;
  void ConsoleText(std::string_view text) override;
  void TextScreen(const machine::TextView& text) override;
  void Restore() override;

 private:
  void ShowTextScreen();

  bool virtualClock_;
  const PageControl& control_;
  const machine::TimeSource& time_;
  uint32_t frames_ = 0;
  std::optional<machine::TextView> text_;
  bool restored_ = false;
};

}  // namespace fliplay::web
