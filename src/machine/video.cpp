#include "machine/video.h"

#include <algorithm>
#include <string>

#include "machine/bios_data.h"
#include "machine/machine.h"

namespace fliplay::machine {

Video::Video(Machine& m) : m_(m) {
  FarPtr entry = m_.NewRomEntry();
  m_.InstallCode(entry, [this](Regs& r) { Service(r); });
  m_.SetVector(0x10, entry);
  // Power-on: the BIOS leaves the colour adapter in 80 x 25 text, screen blank.
  SetMode(0x03);
  modeSets_ = 0;
}

uint8_t Video::Mode() const { return m_.Mem().Read8(bda::kVideoMode); }
int Video::CursorRow() const { return m_.Mem().Read8(bda::kCursorPositions + 1); }
int Video::CursorColumn() const { return m_.Mem().Read8(bda::kCursorPositions); }

uint16_t Video::TextSegment() const { return Mode() == 0x07 ? kMonoTextSegment : kTextSegment; }

uint8_t Video::TextChar(int row, int column) const {
  return m_.Mem().Read8(FarPtr{static_cast<uint16_t>((row * kTextColumns + column) * 2), TextSegment()});
}
uint8_t Video::TextAttribute(int row, int column) const {
  return m_.Mem().Read8(FarPtr{static_cast<uint16_t>((row * kTextColumns + column) * 2 + 1), TextSegment()});
}

std::string Video::TextRow(int row) const {
  std::string text;
  for (int c = 0; c < kTextColumns; ++c) text.push_back(static_cast<char>(TextChar(row, c)));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

void Video::SetMode(uint8_t mode) {
  Memory& mem = m_.Mem();
  const bool text = mode <= 0x03 || mode == 0x07;
  mem.Write8(bda::kVideoMode, mode);
  mem.Write16(bda::kColumns, text ? (mode <= 0x01 ? 40 : 80) : (mode == 0x13 ? 40 : 80));
  mem.Write8(bda::kRowsMinusOne, kTextRows - 1);
  mem.Write16(bda::kCharHeight, mode == 0x13 ? 8 : 16);
  mem.Write16(bda::kPageStart, 0);
  mem.Write8(bda::kActivePage, 0);
  mem.Write16(bda::kCrtcPort, mode == 0x07 ? 0x3B4 : 0x3D4);
  for (int page = 0; page < 8; ++page) mem.Write16(bda::kCursorPositions + 2 * page, 0);
  if (text) {
    mem.Write16(bda::kPageBytes, 0x1000);
    // A text mode set clears the screen to blanks in light grey on black.
    const uint16_t segment = mode == 0x07 ? kMonoTextSegment : kTextSegment;
    for (uint32_t cell = 0; cell < 0x4000; ++cell) mem.Write16(FarPtr{static_cast<uint16_t>(cell * 2), segment}.Linear(), 0x0720);
  } else {
    mem.Write16(bda::kPageBytes, 0);
    mem.Fill(FarPtr{0, kGraphicsSegment}, 0, 0x10000);
  }
  ++modeSets_;
  m_.Host().VideoModeSet(mode);
  m_.Host().TextCursorSet(0, 0);
}

void Video::SetCursor(int row, int column) {
  m_.Mem().Write8(bda::kCursorPositions, static_cast<uint8_t>(column));
  m_.Mem().Write8(bda::kCursorPositions + 1, static_cast<uint8_t>(row));
  m_.Host().TextCursorSet(row, column);
}

void Video::ScrollUp(int lines, uint8_t attribute, int top, int left, int bottom, int right) {
  Memory& mem = m_.Mem();
  const uint16_t segment = TextSegment();
  bottom = std::min(bottom, kTextRows - 1);
  right = std::min(right, kTextColumns - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  if (lines == 0 || lines > height) lines = height;  // AL = 0 blanks the whole window
  auto cell = [&](int row, int column) {
    return FarPtr{static_cast<uint16_t>((row * kTextColumns + column) * 2), segment}.Linear();
  };
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      const int from = row + lines;
      mem.Write16(cell(row, column), from <= bottom ? mem.Read16(cell(from, column))
                                                    : static_cast<uint16_t>((attribute << 8) | ' '));
    }
  }
  m_.Host().TextScrolled(lines);
}

void Video::Service(Regs& r) {
  Memory& mem = m_.Mem();
  switch (r.AH()) {
    case 0x00:  // set video mode
      SetMode(r.AL() & 0x7F);
      break;
    case 0x02:  // set cursor position (page 0 is the only one kept)
      if (r.BH() == 0) SetCursor(r.DH(), r.DL());
      break;
    case 0x03:  // get cursor position and shape
      r.dx = mem.Read16(bda::kCursorPositions + 2 * (r.BH() & 7));
      r.cx = mem.Read16(bda::kCursorShape);
      break;
    case 0x06:  // scroll window up
      ScrollUp(r.AL(), r.BH(), r.CH(), r.CL(), r.DH(), r.DL());
      break;
    case 0x08:  // read character and attribute at the cursor
      r.SetAL(TextChar(CursorRow(), CursorColumn()));
      r.SetAH(TextAttribute(CursorRow(), CursorColumn()));
      break;
    case 0x0F:  // get current video mode
      r.SetAL(Mode());
      r.SetAH(static_cast<uint8_t>(mem.Read16(bda::kColumns)));
      r.SetBH(mem.Read8(bda::kActivePage));
      break;
    default:
      break;
  }
}

}  // namespace fliplay::machine
