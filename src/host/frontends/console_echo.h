#pragma once

#include <functional>
#include <optional>
#include <string>

#include "machine/host_link.h"

namespace fliplay::host {

// Follows what the program's console writes on the text screen and echoes it, a line at a time
// as each line is finished, to the host: code page 437 glyphs in UTF-8, with the attributes as
// terminal colours when `colour` is set.
class ConsoleEcho {
 public:
  using Writer = std::function<void(const std::string&)>;
  ConsoleEcho(Writer write, bool colour) : write_(std::move(write)), colour_(colour) {}

  void CursorSet(const machine::TextView& text);
  void Scrolled(int lines);
  void ModeSet();
  // Writes out what stands on the current line so far (at the end of the program).
  void Flush();
  // The last line the console finished, its characters as they stand, without trailing blanks:
  // how the host tells which message the program ended on.
  const std::string& LastLine() const { return lastLine_; }

 private:
  void Emit(int row, int fromColumn, int toColumn, bool lineEnd);

  Writer write_;
  bool colour_;
  // The screen as the cursor last moved on it; its cells stay current.
  std::optional<machine::TextView> text_;
  int row_ = 0;
  int column_ = 0;
  std::string line_;
  std::string lastLine_;
};

}  // namespace fliplay::host
