#pragma once

#include <cstdio>
#include <string>

#include "machine/machine.h"

namespace fliplay::host {

// Follows what the program's console writes on the text screen and echoes it, a line at a time
// as each line is finished, to a host stream: the headless front-end's view of text mode.
class ConsoleEcho {
 public:
  ConsoleEcho(machine::Machine& m, std::FILE* out) : m_(m), out_(out) {}

  void CursorSet(int row, int column);
  void Scrolled(int lines);
  void ModeSet(uint8_t mode);
  // Writes out what stands on the current line so far (at the end of the program).
  void Flush();

 private:
  void Emit(int row, int fromColumn, int toColumn, bool lineEnd);

  machine::Machine& m_;
  std::FILE* out_;
  int row_ = 0;
  int column_ = 0;
};

}  // namespace fliplay::host
