#include "host/frontends/console_echo.h"

#include <vector>

#include "host/frontends/terminal_render.h"
#include "machine/video.h"

namespace fliplay::host {

void ConsoleEcho::Emit(int row, int fromColumn, int toColumn, bool lineEnd) {
  std::vector<uint8_t> chars, attributes;
  if (row >= 0) {
    for (int c = fromColumn; c < toColumn; ++c) {
      chars.push_back(m_.Vid().TextChar(row, c));
      attributes.push_back(m_.Vid().TextAttribute(row, c));
    }
  }
  std::string text = RenderTextCells(chars.data(), attributes.data(), static_cast<int>(chars.size()), colour_);
  if (lineEnd) text.push_back('\n');
  write_(text);
}

void ConsoleEcho::CursorSet(int row, int column) {
  const uint8_t mode = m_.Vid().Mode();
  if (!(mode <= 3 || mode == 7)) return;
  if (row > row_) {
    // The rows the cursor has left are finished lines.
    Emit(row_, column_, machine::Video::kTextColumns, true);
    for (int r = row_ + 1; r < row; ++r) Emit(r, 0, machine::Video::kTextColumns, true);
    column_ = 0;
  }
  row_ = row;
  if (column < column_) column_ = column;
}

void ConsoleEcho::Scrolled(int lines) { row_ -= lines; }

void ConsoleEcho::ModeSet(uint8_t) {
  row_ = 0;
  column_ = 0;
}

void ConsoleEcho::Flush() {
  const int column = m_.Vid().CursorColumn();
  if (m_.Vid().CursorRow() == row_ && column > column_) {
    Emit(row_, column_, column, false);
    column_ = column;
  }
}

}  // namespace fliplay::host
