#include "machine/video.h"

#include <algorithm>
#include <string>

#include "machine/bios_data.h"
#include "machine/machine.h"

namespace fliplay::machine {
namespace {

using Palette = Video::Palette;

// The VGA BIOS default palette for the 256-colour mode, built from its well-known layout:
//   0-15    the 16 CGA colours (components 0, 21, 42, 63; colour 6 brown, its green halved);
//   16-31   a grey ramp;
//   32-247  nine rings of 24 hues (blue, magenta, red, yellow, green, cyan and back), for three
//           intensities, each at three saturations;
//   248-255 black.
Palette MakeDefaultPalette() {
  Palette p{};
  for (int i = 0; i < 16; ++i) {
    const uint8_t bright = (i & 8) ? 21 : 0;
    const auto level = [&](int bit) { return static_cast<uint8_t>(((i >> bit) & 1) * 42 + bright); };
    p[i] = {level(2), level(1), level(0)};
    if (i == 6) p[i][1] = 21;
  }
  constexpr uint8_t kGreys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) p[16 + i] = {kGreys[i], kGreys[i], kGreys[i]};
  // The five component levels of each ring, from its lowest (the missing primaries) to its
  // highest (the full ones): intensity 63, 28 and 16, each at high, medium and low saturation.
  constexpr uint8_t kRingLevels[9][5] = {
      {0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},
  };
  int entry = 32;
  for (const auto& level : kRingLevels) {
    // Around the ring one component at a time climbs from the lowest level to the highest or
    // falls back, in four steps: red up, blue down, green up, red down, blue up, green down.
    int rgb[3] = {0, 0, 4};
    constexpr int kMoves[6][2] = {{0, +1}, {2, -1}, {1, +1}, {0, -1}, {2, +1}, {1, -1}};
    for (const auto& move : kMoves) {
      for (int step = 0; step < 4; ++step) {
        p[entry++] = {level[rgb[0]], level[rgb[1]], level[rgb[2]]};
        rgb[move[0]] += move[1];
      }
    }
  }
  return p;  // 248-255 stay black
}

}  // namespace

const Palette& Video::DefaultPalette() {
  static const Palette palette = MakeDefaultPalette();
  return palette;
}

Video::Video(Machine& m) : m_(m) {
  FarPtr entry = m_.NewRomEntry();
  m_.InstallCode(entry, [this](Regs& r) { Service(r); });
  m_.SetVector(board::kVideoVector, entry);
  WriteFunctionalityTable();
  IoBus& io = m_.Io();
  io.Map<&Video::DacState, &Video::SetDacReadIndex>(board::kDacReadIndexPort, *this);
  io.Map<&Video::DacWriteIndex, &Video::SetDacWriteIndex>(board::kDacWriteIndexPort, *this);
  io.Map<&Video::DacRead, &Video::DacWrite, &Video::DacWriteBlock>(board::kDacDataPort, *this);
  // Power-on: the BIOS leaves the colour adapter in 80 x 25 text, screen blank. No host is
  // connected yet, and the timer is not there to read.
  LoadMode(0x03, true);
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

TextView Video::Text() const {
  // B800h:0000h (or B000h:0000h) plus the 4000 bytes of a page lies inside the 1 MB space.
  const std::span<const uint8_t, TextView::kBytes> cells(m_.Mem().Segment(TextSegment()), TextView::kBytes);
  return TextView{cells, Mode(), CursorRow(), CursorColumn()};
}

std::string Video::TextRow(int row) const {
  std::string text;
  for (int c = 0; c < kTextColumns; ++c) text.push_back(static_cast<char>(TextChar(row, c)));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// 3C7h reads back which way the DAC was last addressed: 3 after a read index, 0 after a write index.
uint8_t Video::DacState() const { return lastIndexWasRead_ ? 0x03 : 0x00; }

void Video::SetDacReadIndex(uint8_t index) {
  readIndex_ = index;
  readComponent_ = 0;
  lastIndexWasRead_ = true;
}

void Video::SetDacWriteIndex(uint8_t index) {
  writeIndex_ = index;
  writeComponent_ = 0;
  lastIndexWasRead_ = false;
}

void Video::DacWriteBlock(const uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) DacWrite(data[i]);
}

void Video::DacWrite(uint8_t value) {
  latch_[writeComponent_] = value & 0x3F;  // the DAC keeps 6 bits per component
  if (++writeComponent_ == 3) {
    dac_[writeIndex_] = latch_;
    writeComponent_ = 0;
    ++writeIndex_;  // wraps from 255 to 0
  }
}

uint8_t Video::DacRead() {
  const uint8_t value = dac_[readIndex_][readComponent_];
  if (++readComponent_ == 3) {
    readComponent_ = 0;
    ++readIndex_;
  }
  return value;
}

void Video::WriteFunctionalityTable() {
  // Bytes 0-2: the modes the adapter supports, one bit per mode from mode 0 up. A VGA has the
  // CGA/MDA modes 0-7, the EGA modes 0Dh-0Fh and 10h, and its own 11h-13h.
  const MachineSettings& settings = m_.Settings();
  const uint8_t table[kFunctionalityTableBytes] = {
      0xFF,  // modes 0-7
      0xE0,  // modes 0Dh, 0Eh, 0Fh
      static_cast<uint8_t>(settings.adapterReportsMode13h ? 0x0F : 0x07),  // 10h-12h, 13h = bit 3
      0, 0, 0, 0,  // reserved
      0x07,        // scan lines in text modes: 200, 350 and 400
      0x08,        // character blocks in text modes
      0x02,        // active character blocks at most
      0xFF,        // BIOS functions: palettes, gray summing, font and cursor services
      0x0E,        // BIOS functions: display combination, state save/restore
      0, 0,        // reserved
      0x3F,        // save pointer functions
      0,           // reserved
  };
  for (std::size_t i = 0; i < kFunctionalityTableBytes; ++i) {
    m_.Mem().Write8(kFunctionalityTable.Plus(static_cast<uint16_t>(i)), table[i]);
  }
}

void Video::WriteStateBuffer(FarPtr buffer) {
  Memory& mem = m_.Mem();
  std::array<uint8_t, 64> state{};
  const auto put16 = [&](std::size_t at, uint16_t v) {
    state[at] = static_cast<uint8_t>(v);
    state[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const uint8_t mode = Mode();
  put16(0x00, kFunctionalityTable.offset);
  put16(0x02, kFunctionalityTable.segment);
  state[0x04] = mode;
  put16(0x05, mem.Read16(bda::kColumns));
  put16(0x07, mem.Read16(bda::kPageBytes));
  put16(0x09, mem.Read16(bda::kPageStart));
  for (std::size_t i = 0; i < 16; ++i) state[0x0B + i] = mem.Read8(bda::kCursorPositions + static_cast<uint32_t>(i));
  put16(0x1B, mem.Read16(bda::kCursorShape));  // end line, then start line
  state[0x1D] = mem.Read8(bda::kActivePage);
  put16(0x1E, mem.Read16(bda::kCrtcPort));
  state[0x22] = static_cast<uint8_t>(mem.Read8(bda::kRowsMinusOne) + 1);
  put16(0x23, mem.Read16(bda::kCharHeight));
  state[0x25] = 0x08;                        // display combination: VGA with analog colour display
  put16(0x27, mode == 0x13 ? 256 : 16);      // colours in the current mode
  state[0x28] = mode == 0x13 ? 1 : 8;        // display pages
  state[0x29] = mode == 0x13 ? 0 : 2;        // scan lines: 200 (doubled) or 400
  state[0x30] = 0x03;                        // 256 KB of video memory
  mem.CopyIn(buffer, state);
}

void Video::SetMode(uint8_t mode, bool clear) {
  LoadMode(mode, clear);
  ++modeSets_;
  m_.Host().VideoModeSet(ModeChange{mode, m_.ClockTimeNow()});
  m_.Host().TextCursorSet(Text());
}

void Video::LoadMode(uint8_t mode, bool clear) {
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
    if (clear) {
      for (uint32_t cell = 0; cell < 0x4000; ++cell) mem.Write16(FarPtr{static_cast<uint16_t>(cell * 2), segment}.Linear(), 0x0720);
    }
  } else {
    mem.Write16(bda::kPageBytes, 0);
    if (clear) mem.Fill(FarPtr{0, kGraphicsSegment}, 0, 0x10000);
  }
  if (mode == 0x13) {
    dac_ = DefaultPalette();
    writeIndex_ = readIndex_ = 0;
    writeComponent_ = readComponent_ = 0;
  }
}

void Video::SetCursor(int row, int column) {
  m_.Mem().Write8(bda::kCursorPositions, static_cast<uint8_t>(column));
  m_.Mem().Write8(bda::kCursorPositions + 1, static_cast<uint8_t>(row));
  m_.Host().TextCursorSet(Text());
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
    case 0x00:  // set video mode; bit 7 of AL keeps the video memory
      SetMode(r.AL() & 0x7F, !(r.AL() & 0x80));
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
    case 0x1B:  // functionality/state information (BX = 0: the state buffer at ES:DI)
      if (m_.Settings().adapterHasFunction1Bh && r.bx == 0) {
        WriteStateBuffer(FarPtr{r.di, r.es});
        r.SetAL(0x1B);
      }
      break;
    default:
      break;
  }
}

}  // namespace fliplay::machine
