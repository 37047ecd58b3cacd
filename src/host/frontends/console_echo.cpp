/*
 * Turns cursor movement on the text screen into a stream of rendered lines handed to a writer
 * callback. CursorSet keeps the latest view and emits the rows the cursor has left, starting at
 * the row_/column_ mark. Flush emits the unfinished rest and advances the mark, so a second call
 * repeats nothing.
 */
#include "host/frontends/console_echo.h"

#include <algorithm>
#include <vector>

#include "host/frontends/terminal_render.h"

namespace fliplay::host {

using machine::TextView;

void ConsoleEcho::Emit(int row, int fromColumn, int toColumn, bool lineEnd) {
  std::vector<uint8_t> chars, attributes;
  if (text_ && row >= 0 && row < TextView::kRows) {
    for (int c = fromColumn; c < std::min(toColumn, TextView::kColumns); ++c) {
      chars.push_back(text_->Char(row, c));
      attributes.push_back(text_->Attribute(row, c));
    }
  }
  std::string text = RenderTextCells(chars.data(), attributes.data(), static_cast<int>(chars.size()), colour_);
  line_.append(chars.begin(), chars.end());
  if (lineEnd) {
    text.push_back('\n');
    // For an all-blank line the search gives npos, and npos + 1 wraps to 0, leaving an empty
    // string.
    lastLine_ = line_.substr(0, line_.find_last_not_of(' ') + 1);
    line_.clear();
  }
  write_(text);
}

void ConsoleEcho::CursorSet(const TextView& text) {
  text_ = text;
  if (!text.InTextMode()) return;
  const int row = text.cursorRow;
  if (row > row_) {
    // The rows the cursor has left are finished lines.
    Emit(row_, column_, TextView::kColumns, true);
    for (int r = row_ + 1; r < row; ++r) Emit(r, 0, TextView::kColumns, true);
    column_ = 0;
  }
  row_ = row;
  if (text.cursorColumn < column_) column_ = text.cursorColumn;
}

// Keeps the mark on its text: with row_ 24, a one-line scroll gives 23, so a cursor set on row 24
// again finishes that line.
void ConsoleEcho::Scrolled(int lines) { row_ -= lines; }

void ConsoleEcho::ModeSet() {
  row_ = 0;
  column_ = 0;
}

void ConsoleEcho::Flush() {
  if (!text_) return;
  const int column = text_->cursorColumn;
  if (text_->cursorRow == row_ && column > column_) {
    Emit(row_, column_, column, false);
    column_ = column;
  }
}

}  // namespace fliplay::host
