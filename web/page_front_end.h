#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/frontends/front_end.h"
#include "host/run.h"
#include "machine/host_link.h"

namespace fliplay::web {

// Thrown out of Poll when the page asks the run to stop (another file was chosen); RunOnce ends
// the run there.
using host::PageStop;

// The browser page as a front-end: the canvas and its state attributes, the text screen and
// #console, the keys typed on the page.
class PageFrontEnd final : public host::FrontEnd {
 public:
  // With the virtual clock the program never waits, so each frame hands control back to the
  // page to show it.
  PageFrontEnd(bool virtualClock, const bool& stopRequested);

  void ModeSet(uint8_t mode) override;
  void Present(const host::Picture& picture) override;
  void Poll(host::KeySink& keys, uint64_t nowInputClocks) override;
  void ConsoleText(std::string_view text) override;
  void TextScreen(const machine::TextView& text) override;
  void Restore() override;

 private:
  void ShowTextScreen();

  bool virtualClock_;
  const bool& stopRequested_;
  uint32_t frames_ = 0;
  std::optional<machine::TextView> text_;
  bool restored_ = false;
};

}  // namespace fliplay::web
