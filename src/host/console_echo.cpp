/*
 * Echoes text-mode output to a stdio stream by reading cells back from the screen once the cursor
 * moves down. row_ and column_ mark the first cell not yet echoed. Scrolls shift that mark, a mode
 * set resets it, and Flush writes a partial line without a newline.
 */
#include "host/console_echo.h"

#include "machine/video.h"

namespace fliplay::host {

void ConsoleEcho::Emit(int row, int fromColumn, int toColumn, bool lineEnd) {
  std::string text;
  // Scrolling can take row_ below zero; that row has left the screen, so only its newline goes
  // out.
  if (row >= 0) {
    for (int c = fromColumn; c < toColumn; ++c) text.push_back(static_cast<char>(m_.Vid().TextChar(row, c)));
  }
  if (lineEnd) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text.push_back('\n');
  }
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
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
