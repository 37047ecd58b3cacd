#pragma once

#include <functional>
#include <string>

#include "machine/machine.h"

namespace fliplay::host {

// Follows what the program's console writes on the text screen and echoes it, a line at a time
// as each line is finished, to the host: code page 437 glyphs in UTF-8, with the attributes as
// terminal colours when `colour` is set.
class ConsoleEcho {
 public:
  using Writer = std::function<void(const std::string&)>;
  ConsoleEcho(machine::Machine& m, Writer write, bool colour) : m_(m), write_(std::move(write)), colour_(colour) {}

  void CursorSet(int row, int column);
  void Scrolled(int lines);
  void ModeSet(uint8_t mode);
  // Writes out what stands on the current line so far (at the end of the program).
  void Flush();

 private:
  void Emit(int row, int fromColumn, int toColumn, bool lineEnd);

  machine::Machine& m_;
  Writer write_;
  bool colour_;
  int row_ = 0;
  int column_ = 0;
};

}  // namespace fliplay::host
