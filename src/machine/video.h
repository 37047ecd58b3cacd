#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "machine/memory.h"
#include "machine/regs.h"

namespace fliplay::machine {

class Machine;

// The VGA and its video BIOS (interrupt 10h).
class Video {
 public:
  static constexpr uint16_t kTextSegment = 0xB800;
  static constexpr uint16_t kMonoTextSegment = 0xB000;
  static constexpr uint16_t kGraphicsSegment = 0xA000;
  static constexpr int kTextColumns = 80;
  static constexpr int kTextRows = 25;

  explicit Video(Machine& m);

  // Observability.
  uint8_t Mode() const;
  int CursorRow() const;
  int CursorColumn() const;
  // The character and the attribute of a cell of the 80 x 25 text screen.
  uint8_t TextChar(int row, int column) const;
  uint8_t TextAttribute(int row, int column) const;
  // The text of one row, trailing blanks removed.
  std::string TextRow(int row) const;
  // The DAC: 256 entries of red, green and blue, 0 to 63 each.
  using Palette = std::array<std::array<uint8_t, 3>, 256>;
  const Palette& Dac() const { return dac_; }
  // How many times a mode has been set through the BIOS, for tests that follow the screens.
  int ModeSets() const { return modeSets_; }

  // Sets a mode as function 00h does, for a test that starts in another one.
  void SetMode(uint8_t mode);

 private:
  void Service(Regs& r);
  void SetCursor(int row, int column);
  void ScrollUp(int lines, uint8_t attribute, int top, int left, int bottom, int right);
  uint16_t TextSegment() const;

  Machine& m_;
  Palette dac_{};
  int modeSets_ = 0;
};

}  // namespace fliplay::machine
