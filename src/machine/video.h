#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/host_link.h"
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
  // The static functionality table that function 1Bh points to, in the BIOS ROM.
  static constexpr FarPtr kFunctionalityTable{0xE000, 0xF000};
  static constexpr std::size_t kFunctionalityTableBytes = 16;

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
  // The text screen as the host sees it.
  TextView Text() const;
  // The DAC: 256 entries of red, green and blue, 0 to 63 each.
  using Palette = machine::Palette;
  const Palette& Dac() const { return dac_; }
  // The palette a VGA BIOS loads when it sets mode 13h.
  static const Palette& DefaultPalette();
  // How many times a mode has been set through the BIOS, for tests that follow the screens.
  int ModeSets() const { return modeSets_; }

  // Sets a mode as function 00h does, for a test that starts in another one. With `clear` false
  // (bit 7 of AL) the video memory is kept.
  void SetMode(uint8_t mode, bool clear = true);

 private:
  void LoadMode(uint8_t mode, bool clear);
  void Service(Regs& r);
  void WriteFunctionalityTable();
  void WriteStateBuffer(FarPtr buffer);
  // The DAC's ports.
  uint8_t DacState() const;
  void SetDacReadIndex(uint8_t index);
  uint8_t DacWriteIndex() const { return writeIndex_; }
  void SetDacWriteIndex(uint8_t index);
  void DacWrite(uint8_t value);
  void DacWriteBlock(const uint8_t* data, std::size_t count);
  uint8_t DacRead();
  void SetCursor(int row, int column);
  void ScrollUp(int lines, uint8_t attribute, int top, int left, int bottom, int right);
  uint16_t TextSegment() const;

  Machine& m_;
  Palette dac_{};
  int modeSets_ = 0;
  // The DAC's index and component counters: a write to 3C8h (or 3C7h) selects an entry and
  // restarts at red; each third data byte stores (or, reading, moves past) the entry and
  // advances the index, from 255 to 0. Writes collect in a latch until the blue byte.
  uint8_t writeIndex_ = 0;
  uint8_t readIndex_ = 0;
  int writeComponent_ = 0;
  int readComponent_ = 0;
  bool lastIndexWasRead_ = false;
  std::array<uint8_t, 3> latch_{};
};

}  // namespace fliplay::machine
