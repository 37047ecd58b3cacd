#include "page_front_end.h"

#include <emscripten.h>

#include <string>

#include "host/keys/key_script.h"
#include "host/keys/host_keys.h"

namespace fliplay::web {
namespace {

// The player's side (fliplay-player.js gives each module its `page`); each call hands over what
// changed, and the player shows it.
EM_JS(void, PageModeSet, (int mode), { Module.page.modeSet(mode); });
EM_JS(void, PagePicture, (const uint8_t* pixels, const uint8_t* dac, int frames, double emulatedMs),
      { Module.page.picture(HEAPU8, pixels, dac, frames, emulatedMs); });
EM_JS(void, PageTextScreen, (const uint8_t* cells, int cursorRow, int cursorColumn),
      { Module.page.textScreen(HEAPU8, cells, cursorRow, cursorColumn); });
EM_JS(void, PageConsoleLine, (const char* text), { Module.page.consoleLine(UTF8ToString(text)); });
// The next key event the page has queued: a USB HID usage (page 07h) in bits 0-7, Ctrl held in
// bit 8, pressed in bit 9; -1 when there is none.
EM_JS(int, PageTakeKey, (), { return Module.page.takeKey(); });
EM_ASYNC_JS(int, PageSleepFor, (double ms), { return await new Promise((resolve) => Module.page.sleep(ms, resolve)); });

constexpr int kUsageBits = 0xFF;
constexpr int kCtrlBit = 0x100;
constexpr int kPressedBit = 0x200;

double Milliseconds(uint64_t inputClocks) {
  return static_cast<double>(inputClocks) * 1000.0 / static_cast<double>(machine::kPitInputHz);
}

}  // namespace

bool PageSleep(double ms) { return PageSleepFor(ms) != 0; }

PageFrontEnd::PageFrontEnd(bool virtualClock, const PageControl& control, const machine::TimeSource& time)
    : virtualClock_(virtualClock), control_(control), time_(time) {}

void PageFrontEnd::ModeSet(uint8_t mode) {
  if (restored_) return;
  PageModeSet(mode);
}

void PageFrontEnd::Present(const host::Picture& picture) {
  if (restored_) return;
  ++frames_;
  PagePicture(picture.pixels.data(), picture.dac[0].data(), static_cast<int>(frames_), Milliseconds(time_.Now()));
  // A pause holds the frame on the screen: the program may go on to the next one without a wait
  // (from frame 1 to 2), and with the virtual clock it never waits.
  if (virtualClock_ && !control_.paused) PageSleep(0);
  while (control_.paused) {
    PageSleep(-1);
    if (control_.stopRequested) throw PageStop{};
  }
  if (control_.stopRequested) throw PageStop{};
}

void PageFrontEnd::Poll(host::KeySink& keys, uint64_t nowInputClocks) {
  if (control_.stopRequested) throw PageStop{};
  for (int event = PageTakeKey(); event >= 0; event = PageTakeKey()) {
    const uint16_t makeCode = host::MakeCodeForUsbUsage(event & kUsageBits, (event & kCtrlBit) != 0);
    if (makeCode != 0) keys.Queue(nowInputClocks, makeCode, (event & kPressedBit) != 0);
  }
}

// The page shows the whole text screen itself; the console's lines are the program's messages,
// which the player reports when the run ends.
void PageFrontEnd::ConsoleText(std::string_view text) {
  if (!restored_) PageConsoleLine(std::string(text).c_str());
}

void PageFrontEnd::TextScreen(const machine::TextView& text) {
  if (restored_) return;
  text_ = text;
  ShowTextScreen();
}

// The run is over: the screen as it stands, scrolls after the last cursor move included.
void PageFrontEnd::Restore() {
  if (restored_) return;
  ShowTextScreen();
  restored_ = true;
}

void PageFrontEnd::ShowTextScreen() {
  if (text_ && text_->InTextMode()) PageTextScreen(text_->cells.data(), text_->cursorRow, text_->cursorColumn);
}

}  // namespace fliplay::web
