#include "page_host.h"

#include <emscripten.h>

#include "host/keys/host_keys.h"
#include "machine/video.h"

namespace fliplay::web {
namespace {

// The page's side (page.js); each call hands over what changed, the page draws it when the
// browser next paints.
EM_JS(void, PageModeSet, (int mode), { Page.modeSet(mode); });
EM_JS(void, PagePicture, (const uint8_t* pixels, const uint8_t* dac, int frames),
      { Page.picture(HEAPU8, pixels, dac, frames); });
EM_JS(void, PageTextScreen, (const uint8_t* cells, int cursorRow, int cursorColumn),
      { Page.textScreen(HEAPU8, cells, cursorRow, cursorColumn); });
EM_JS(void, PageStandardOutput, (int ch), { Page.standardOutput(ch); });
// The next key event the page has queued: a USB HID usage (page 07h) in bits 0-7, Ctrl held in
// bit 8, pressed in bit 9; -1 when there is none.
EM_JS(int, PageTakeKey, (), { return Page.takeKey(); });

constexpr int kUsageBits = 0xFF;
constexpr int kCtrlBit = 0x100;
constexpr int kPressedBit = 0x200;

bool IsTextMode(uint8_t mode) { return mode <= 3 || mode == 7; }

}  // namespace

PageHost::PageHost(machine::Machine& m, std::vector<host::ScriptedKey> script, const bool& stopRequested)
    : m_(m), keys_(host::MakeMachineKeySink(m)), script_(std::move(script)), stopRequested_(stopRequested) {}

void PageHost::Start() {
  PageModeSet(m_.Vid().Mode());
  if (IsTextMode(m_.Vid().Mode())) ShowTextScreen();
  script_.Start(*keys_, m_.Now());
}

void PageHost::Finish(int) {
  if (IsTextMode(m_.Vid().Mode())) ShowTextScreen();
}

void PageHost::ShowTextScreen() {
  PageTextScreen(m_.Mem().Segment(machine::Video::kTextSegment), m_.Vid().CursorRow(), m_.Vid().CursorColumn());
}

void PageHost::StandardOutput(uint8_t ch) { PageStandardOutput(ch); }

void PageHost::VideoModeSet(uint8_t mode) {
  PageModeSet(mode);
  if (IsTextMode(mode)) ShowTextScreen();
}

// The console writes its characters straight into the text screen and then moves the cursor:
// each move or scroll is a moment when a line stands there to be shown.
void PageHost::TextCursorSet(int, int) {
  if (IsTextMode(m_.Vid().Mode())) ShowTextScreen();
}

void PageHost::TextScrolled(int) {
  if (IsTextMode(m_.Vid().Mode())) ShowTextScreen();
}

void PageHost::FramePresented(uint32_t) {
  ++frames_;
  // A000h:0000h plus 64000 bytes lies well inside the 1 MB address space.
  PagePicture(m_.Mem().Segment(machine::Video::kGraphicsSegment), m_.Vid().Dac()[0].data(), static_cast<int>(frames_));
  script_.FrameApplied(*keys_, frames_, m_.Now());
  // Virtual time never waits: the page gets control back after each frame to show it.
  if (m_.Time().IsVirtual()) emscripten_sleep(0);
}

void PageHost::Poll() {
  if (stopRequested_) throw PageStop{};
  for (int event = PageTakeKey(); event >= 0; event = PageTakeKey()) {
    const uint16_t makeCode = host::MakeCodeForUsbUsage(event & kUsageBits, (event & kCtrlBit) != 0);
    if (makeCode != 0) keys_->Queue(m_.Now(), makeCode, (event & kPressedBit) != 0);
  }
}

}  // namespace fliplay::web
