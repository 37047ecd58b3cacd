#pragma once

#include <cstdint>
#include <string_view>

#include "pc/program_image.h"

// The program's text console. It writes straight into the text screen's memory at the cursor,
// not through DOS, and watches for Ctrl-Break.
namespace fliplay::pc {

// TextAttr keeps the program's own name; the rest is the console's housekeeping, in ours.
struct ConsoleState {
  uint8_t TextAttr = 0;
  int windowLeft = 0, windowTop = 0, windowRight = 0, windowBottom = 0;
  bool breakPressed = false;
  uint32_t savedBreakVector = 0;  // the BIOS's 1Bh vector, as a far pointer's two words
  bool started = false;
};
inline ImageVariable<ConsoleState> Console;

// Takes over at program start: sets text mode 03h unless the BIOS reports mode 0 to 3 or 7,
// takes the window and the attribute from the screen, and takes over vector 1Bh.
void StartConsole();

// Writes text at the cursor in the current attribute.
void Write(std::string_view text);
// Writes text and a line end (CR LF), then acts on a recorded Ctrl-Break.
void WriteLine(std::string_view text);

void SetTextAttribute(uint8_t attribute);

}  // namespace fliplay::pc
