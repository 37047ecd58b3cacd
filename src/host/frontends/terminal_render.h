#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/picture.h"

namespace fliplay::host {

// A run of text-screen cells as one terminal line: code page 437 glyphs in UTF-8 and, when
// `colour` is set, the attributes as ANSI colours (light grey on black, the PC's normal text,
// stays in the terminal's own colours). Trailing blanks on black are dropped.
std::string RenderTextCells(const uint8_t* chars, const uint8_t* attributes, int count, bool colour);

// The nearest entry of the xterm 256-colour palette (its 6 x 6 x 6 cube and grey ramp).
uint8_t Nearest256(Rgb c);

enum class TerminalColours { TrueColour, Palette256 };

// Where the picture stands in a terminal of `columns` x `rows` cells: each cell shows two
// pixels one above the other (an upper half block), and cells are taken as twice as tall as
// wide, so a 4:3 picture takes 8 columns for every 3 rows.
struct PictureLayout {
  int left = 0, top = 0;      // in cells, from 0
  int width = 0, height = 0;  // in cells
  static PictureLayout Fit(int columns, int rows);
};

// Draws mode 13h pictures on a terminal in half-block cells, sending only the cells that differ
// from what it drew last.
class PictureRenderer {
 public:
  // Forget what is on the terminal: the next Render clears it and draws every cell.
  void Invalidate() { drawn_.clear(); }
  // Appends to `out` what brings the terminal to this picture.
  void Render(const Picture& picture, int columns, int rows, TerminalColours colours, std::string& out);

  struct Cell {
    Rgb top, bottom;
    bool operator==(const Cell&) const = default;
  };
  // The cells of the picture at this layout, row by row (for tests and the renderer itself).
  static std::vector<Cell> Cells(const Picture& picture, const PictureLayout& layout);

 private:
  std::vector<Cell> drawn_;
  PictureLayout layout_;
  int columns_ = 0, rows_ = 0;
  TerminalColours colours_ = TerminalColours::TrueColour;
};

}  // namespace fliplay::host
