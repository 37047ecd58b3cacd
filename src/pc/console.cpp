/*
 * Puts characters and attributes into text screen memory, taking the cursor from the video BIOS
 * before each write and handing it back after. StartConsole has to run first: it fills the window
 * bounds and attribute that Write uses, hooks vector 1Bh and registers CloseConsole as an exit
 * procedure. The hook only sets a flag, which WriteLine and CloseConsole test later, outside the
 * interrupt.
 */
#include "pc/console.h"

#include "machine/cpu.h"
#include "pc/code_segment.h"
#include "pc/runtime.h"

namespace fliplay::pc {
namespace {

using machine::FarPtr;
using machine::Regs;

constexpr uint16_t kTextSegment = 0xB800;
constexpr uint16_t kMonoTextSegment = 0xB000;

void VideoBios(Regs& r) { machine::cpu::Int(0x10, r); }

uint8_t CurrentMode() {
  Regs r;
  r.SetAH(0x0F);
  VideoBios(r);
  return r.AL();
}

void CursorPosition(int& row, int& column) {
  Regs r;
  r.SetAH(0x03);
  VideoBios(r);
  row = r.DH();
  column = r.DL();
}

void SetCursor(int row, int column) {
  Regs r;
  r.SetAH(0x02);
  r.SetDH(static_cast<uint8_t>(row));
  r.SetDL(static_cast<uint8_t>(column));
  VideoBios(r);
}

void ScrollWindowUp() {
  Regs r;
  r.ax = 0x0601;
  r.SetBH(Console.TextAttr);
  r.SetCH(static_cast<uint8_t>(Console.windowTop));
  r.SetCL(static_cast<uint8_t>(Console.windowLeft));
  r.SetDH(static_cast<uint8_t>(Console.windowBottom));
  r.SetDL(static_cast<uint8_t>(Console.windowRight));
  VideoBios(r);
}

void EmptyKeyboardBuffer() {
  for (;;) {
    Regs r;
    r.SetAH(0x01);
    machine::cpu::Int(0x16, r);
    // Function 00h waits when no key is there, so the check with 01h must come first.
    if (r.zero) return;
    r.SetAH(0x00);
    machine::cpu::Int(0x16, r);
  }
}

void RestoreBreakVector() {
  if (!Console.started) return;
  Console.started = false;
  SetIntVec(0x1B, FarPtr{static_cast<uint16_t>(Console.savedBreakVector),
                         static_cast<uint16_t>(Console.savedBreakVector >> 16)});
}

// A recorded Ctrl-Break ends the program: the keys typed are thrown away, "^C" is shown and
// the exit code becomes 255 in place of any other.
void ActOnBreak() {
  if (!Console.breakPressed) return;
  // Cleared before Halt, which can come back here through CloseConsole; a flag still set would
  // halt again.
  Console.breakPressed = false;
  EmptyKeyboardBuffer();
  Write("^C\r\n");
  Halt(255);
}

void CloseConsole() {
  // The vector goes back first, because ActOnBreak does not return when a break is pending.
  RestoreBreakVector();
  ActOnBreak();
}

}  // namespace

void StartConsole() {
  const uint8_t mode = CurrentMode();
  if (!(mode <= 3 || mode == 7)) {
    Regs r;
    r.ax = 0x0003;
    VideoBios(r);
  }
  const machine::Memory& mem = machine::cpu::Mem();
  Console.windowLeft = 0;
  Console.windowTop = 0;
  // Read after any mode change. 44Ah holds a count, so 80 columns give a right edge of 79; 484h
  // already holds the last row's index.
  Console.windowRight = mem.Read16(0x44A) - 1;
  Console.windowBottom = mem.Read8(0x484);
  Regs r;
  r.SetAH(0x08);
  VideoBios(r);
  Console.TextAttr = r.AH() & 0x7F;

  const FarPtr saved = GetIntVec(0x1B);
  Console.savedBreakVector = saved.offset | (uint32_t{saved.segment} << 16);
  machine::cpu::InstallProgramCode(code::kBreakHandler, [](Regs&) { Console.breakPressed = true; });
  SetIntVec(0x1B, code::kBreakHandler);
  Console.started = true;
  AddExitProc(CloseConsole);
}

void Write(std::string_view text) {
  int row = 0, column = 0;
  CursorPosition(row, column);
  machine::Memory& mem = machine::cpu::Mem();
  const uint16_t segment = CurrentMode() == 7 ? kMonoTextSegment : kTextSegment;
  const int columns = mem.Read16(0x44A);
  auto lineFeed = [&] {
    if (++row > Console.windowBottom) {
      row = Console.windowBottom;
      ScrollWindowUp();
    }
  };
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    switch (c) {
      case '\r':
        column = Console.windowLeft;
        break;
      case '\n':
        lineFeed();
        break;
      case 0x08:  // backspace
        if (column > Console.windowLeft) --column;
        break;
      case 0x07:  // bell: the PC beeps, the screen does not change
        break;
      default: {
        // Two bytes per cell, character then attribute: row 1, column 5 on 80 columns gives (80 +
        // 5) * 2 = 170.
        const auto offset = static_cast<uint16_t>((row * columns + column) * 2);
        mem.Write8(FarPtr{offset, segment}, c);
        mem.Write8(FarPtr{static_cast<uint16_t>(offset + 1), segment}, Console.TextAttr);
        // Wraps as soon as the last column is filled, so a full-width line followed by CR LF
        // leaves an empty row.
        if (++column > Console.windowRight) {
          column = Console.windowLeft;
          lineFeed();
        }
        break;
      }
    }
  }
  SetCursor(row, column);
}

void WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
  ActOnBreak();
}

void SetTextAttribute(uint8_t attribute) { Console.TextAttr = attribute; }

}  // namespace fliplay::pc
