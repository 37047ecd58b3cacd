#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fliplay::machine {

// The DAC: 256 entries of red, green and blue, 0 to 63 each.
using Palette = std::array<std::array<uint8_t, 3>, 256>;

// The mode 13h picture: 320 x 200, one palette index per pixel, 320 bytes per row.
inline constexpr int kPictureWidth = 320;
inline constexpr int kPictureHeight = 200;
inline constexpr int kPicturePixels = kPictureWidth * kPictureHeight;

// A frame the program has finished: the mode 13h window and the DAC as they stand now, and the
// clocks at that moment. The views stay valid until the program runs on.
struct FrameView {
  std::span<const uint8_t, kPicturePixels> pixels;
  const Palette& dac;
  int32_t clockTime;     // the ClockTime, see Machine::ClockTimeNow
  uint64_t inputClocks;  // emulated time
  uint32_t chunkBytes;   // the size of the frame's chunk data
};

// A video mode the BIOS has just set.
struct ModeChange {
  uint8_t mode;
  int32_t clockTime;
};

// The 80 x 25 text screen of the current mode, as the adapter's memory holds it: a character and
// its attribute per cell, row by row. The cells are the machine's memory, so they stay current for
// as long as the machine lives; the mode and the cursor (of page 0) are those of the moment.
struct TextView {
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr std::size_t kBytes = std::size_t{kColumns} * kRows * 2;
  std::span<const uint8_t, kBytes> cells;
  uint8_t mode = 0;
  int cursorRow = 0;
  int cursorColumn = 0;

  bool InTextMode() const { return mode <= 3 || mode == 7; }
  // A cell's character and attribute; the row and column must be on the screen.
  uint8_t Char(int row, int column) const { return cells[Offset(row, column)]; }
  uint8_t Attribute(int row, int column) const { return cells[Offset(row, column) + 1]; }

 private:
  static std::size_t Offset(int row, int column) { return static_cast<std::size_t>((row * kColumns + column) * 2); }
};

// What the machine tells the front-end that connects it to the real computer, with all the host
// needs to know of the machine at that moment. Every method has a do-nothing default so a test or
// the headless host overrides only what it watches.
class HostLink {
 public:
  virtual ~HostLink() = default;

  // A character the program wrote to DOS standard output.
  virtual void StandardOutput(uint8_t /*ch*/) {}
  // The video BIOS has set a mode (after the mode's memory and palette are set up).
  virtual void VideoModeSet(const ModeChange& /*change*/) {}
  // The video BIOS has moved the cursor of page 0 (a mode set puts it home), or scrolled the text
  // window up.
  virtual void TextCursorSet(const TextView& /*text*/) {}
  virtual void TextScrolled(int /*lines*/) {}
  // The program has applied a whole frame: the screen and the DAC hold a finished picture.
  virtual void FramePresented(const FrameView& /*frame*/) {}
  // The program has ended a pass through its loop, at emulated time `inputClocks`, and is about
  // to see whether a key is waiting.
  virtual void PassEnded(uint64_t /*inputClocks*/) {}
  // A chance to bring in host events (keys, window events) at emulated time `nowInputClocks`.
  // Called while the program idles and at least once per presented frame.
  virtual void Poll(uint64_t /*nowInputClocks*/) {}
  // The longest the machine may sleep in real time between two calls of Poll, in PIT input
  // clocks: a front-end that brings in keys or window events wants to be asked every few
  // milliseconds. 0 (the default) sets no limit: then a sleep lasts until the program can see
  // something change, at most one BIOS tick.
  virtual uint64_t PollIntervalInputClocks() const { return 0; }
  // The descriptor the host's input comes in on (a terminal's), or -1. With one, a real-time
  // sleep also ends when input arrives, so it is not cut into the slices above.
  virtual int InputDescriptor() const { return -1; }
};

}  // namespace fliplay::machine
