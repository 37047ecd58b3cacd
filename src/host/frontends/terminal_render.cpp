/*
 * Builds the escape sequences that show a DOS screen on a terminal and adds them to strings;
 * sending them is left to the caller. Text cells become one line with a colour change only where
 * the attribute changes. Pictures are laid out in cells, sampled to two colours per cell, and
 * compared with the cells kept from the last draw, so that only differing cells are sent. Those
 * kept cells hold good only while the terminal still shows them; after anything else has drawn
 * there, Invalidate must come before the next Render.
 */
#include "host/frontends/terminal_render.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "host/frontends/cp437.h"

namespace fliplay::host {
namespace {

// The CGA's colour order (blue, green, red bits) against ANSI's (red, green, blue bits).
constexpr std::array<int, 8> kCgaToAnsi{0, 4, 2, 6, 1, 5, 3, 7};
constexpr uint8_t kNormalAttribute = 0x07;

// Every sequence begins with a reset, so it holds whatever colours came before. Attribute 0x1E
// gives foreground 14, bright, so 90 + 3, and background 1, so 40 + 4: "0;93;44".
std::string AttributeSgr(uint8_t attribute) {
  if (attribute == kNormalAttribute) return "\x1b[0m";
  const int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x07;  // bit 7 is blink, not shown
  return "\x1b[0;" + std::to_string((fg & 8 ? 90 : 30) + kCgaToAnsi[fg & 7]) + ";" +
         std::to_string(40 + kCgaToAnsi[bg]) + "m";
}

constexpr std::array<int, 6> kCubeLevels{0, 95, 135, 175, 215, 255};

int CubeStep(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    // A tie keeps the lower level: 115 lies 20 from both 95 and 135 and gives step 1.
    if (std::abs(kCubeLevels[i] - v) < std::abs(kCubeLevels[best] - v)) best = i;
  }
  return best;
}

int Distance(Rgb a, int r, int g, int b) {
  return (a[0] - r) * (a[0] - r) + (a[1] - g) * (a[1] - g) + (a[2] - b) * (a[2] - b);
}

void AppendColour(std::string& out, bool foreground, Rgb c, TerminalColours colours) {
  out += foreground ? "\x1b[38;" : "\x1b[48;";
  if (colours == TerminalColours::TrueColour) {
    out += "2;" + std::to_string(c[0]) + ";" + std::to_string(c[1]) + ";" + std::to_string(c[2]) + "m";
  } else {
    out += "5;" + std::to_string(Nearest256(c)) + "m";
  }
}

void MoveTo(std::string& out, int row, int column) {
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

}  // namespace

std::string RenderTextCells(const uint8_t* chars, const uint8_t* attributes, int count, bool colour) {
  // Blanks on a coloured background stay, since they are visible.
  while (count > 0 && (chars[count - 1] == ' ' || chars[count - 1] == 0) && (attributes[count - 1] & 0x70) == 0) {
    --count;
  }
  std::string out;
  // No attribute equals -1, so the first cell sets its colour even when its attribute is 0.
  int current = -1;
  for (int i = 0; i < count; ++i) {
    if (colour && attributes[i] != current) {
      current = attributes[i];
      out += AttributeSgr(attributes[i]);
    }
    AppendCp437(out, chars[i]);
  }
  if (colour && current != -1 && current != kNormalAttribute) out += "\x1b[0m";
  return out;
}

// Compares the best cube entry with the best grey; a tie goes to the cube. For (100, 100, 100) the
// cube offers 95 at distance 75, the ramp 98 at distance 12, so the result is 232 + 9 = 241.
uint8_t Nearest256(Rgb c) {
  const int r = CubeStep(c[0]), g = CubeStep(c[1]), b = CubeStep(c[2]);
  const int cube = 16 + 36 * r + 6 * g + b;
  const int cubeDistance = Distance(c, kCubeLevels[r], kCubeLevels[g], kCubeLevels[b]);
  // The grey ramp 232 to 255 runs from 8 to 238 in steps of 10.
  const int average = (c[0] + c[1] + c[2]) / 3;
  // Subtracting 3 rather than 8 rounds to the nearest step: an average of 12 gives level 8, 13
  // gives 18.
  const int grey = std::clamp((average - 3) / 10, 0, 23);
  const int level = 8 + 10 * grey;
  return static_cast<uint8_t>(Distance(c, level, level, level) < cubeDistance ? 232 + grey : cube);
}

PictureLayout PictureLayout::Fit(int columns, int rows) {
  PictureLayout layout;
  if (columns < 1 || rows < 1) return layout;
  // 80 x 24 cells give height min(24, 30) = 24, width 193 / 3 = 64 and a left margin of 8.
  layout.height = std::min(rows, columns * 3 / 8);
  if (layout.height < 1) layout.height = 1;
  layout.width = std::min(columns, (layout.height * 8 + 1) / 3);
  layout.left = (columns - layout.width) / 2;
  layout.top = (rows - layout.height) / 2;
  return layout;
}

std::vector<PictureRenderer::Cell> PictureRenderer::Cells(const Picture& picture, const PictureLayout& layout) {
  std::vector<Cell> cells;
  cells.reserve(static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.height));
  const int subRows = layout.height * 2;
  auto sample = [&](int x, int subRow) {
    // The source pixel under the centre of the target one.
    const int sx = (2 * x + 1) * kPictureWidth / (2 * layout.width);
    // The odd numerator stays below twice the target size, so the index never leaves the picture:
    // with 48 half rows, the source rows run from 2 to 197.
    const int sy = (2 * subRow + 1) * kPictureHeight / (2 * subRows);
    return DacColour(picture.dac, picture.pixels[static_cast<std::size_t>(sy * kPictureWidth + sx)]);
  };
  for (int y = 0; y < layout.height; ++y) {
    for (int x = 0; x < layout.width; ++x) cells.push_back({sample(x, 2 * y), sample(x, 2 * y + 1)});
  }
  return cells;
}

void PictureRenderer::Render(const Picture& picture, int columns, int rows, TerminalColours colours, std::string& out) {
  if (columns != columns_ || rows != rows_ || colours != colours_) {
    Invalidate();
    columns_ = columns;
    rows_ = rows;
    colours_ = colours;
  }
  const bool full = drawn_.empty();
  if (full) {
    layout_ = PictureLayout::Fit(columns, rows);
    // The border around the picture is the black of an unlit screen.
    out += "\x1b[0m\x1b[48;5;16m\x1b[2J";
  }
  std::vector<Cell> cells = Cells(picture, layout_);
  int cursorRow = -1, cursorColumn = -1;
  // Unset at each call because the last one ended with a reset, so the first cell drawn sets both
  // colours.
  std::optional<Rgb> fg, bg;
  for (int y = 0; y < layout_.height; ++y) {
    for (int x = 0; x < layout_.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * layout_.width + x);
      if (!full && drawn_[i] == cells[i]) continue;
      const int row = layout_.top + y, column = layout_.left + x;
      // A changed cell right after another needs no move; a new row always gets one, so line
      // wrapping is never relied on.
      if (row != cursorRow || column != cursorColumn) MoveTo(out, row, column);
      if (fg != cells[i].top) {
        AppendColour(out, true, cells[i].top, colours);
        fg = cells[i].top;
      }
      if (bg != cells[i].bottom) {
        AppendColour(out, false, cells[i].bottom, colours);
        bg = cells[i].bottom;
      }
      out += "\u2580";  // upper half block: foreground above, background below
      cursorRow = row;
      cursorColumn = column + 1;
    }
  }
  if (fg || full) out += "\x1b[0m";
  drawn_ = std::move(cells);
}

}  // namespace fliplay::host
