#pragma once

#include <cstdint>

namespace fliplay::machine {

// What the machine tells the front-end that connects it to the real computer. Every method has
// a do-nothing default so a test or the headless host overrides only what it watches.
class HostLink {
 public:
  virtual ~HostLink() = default;

  // A character the program wrote to DOS standard output.
  virtual void StandardOutput(uint8_t /*ch*/) {}
  // The video BIOS has set a mode (after the mode's memory and palette are set up).
  virtual void VideoModeSet(uint8_t /*mode*/) {}
  // The video BIOS has moved the cursor of page 0, or scrolled the text window up.
  virtual void TextCursorSet(int /*row*/, int /*column*/) {}
  virtual void TextScrolled(int /*lines*/) {}
  // The program has applied a whole frame: the screen and the DAC hold a finished picture.
  virtual void FramePresented(uint32_t /*chunkBytes*/) {}
  // A chance to bring in host events (keys, window events). Called while the program idles and
  // at least once per presented frame.
  virtual void Poll() {}
};

}  // namespace fliplay::machine
