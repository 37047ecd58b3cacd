#include <gtest/gtest.h>

#include <cctype>

#include "host/frontends/terminal_render.h"

namespace fliplay::host {
namespace {

struct LayoutCase {
  int columns, rows;
  PictureLayout expected;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, FitsAtFourToThree) {
  const LayoutCase& c = GetParam();
  const PictureLayout l = PictureLayout::Fit(c.columns, c.rows);
  EXPECT_EQ(std::tie(l.left, l.top, l.width, l.height),
            std::tie(c.expected.left, c.expected.top, c.expected.width, c.expected.height));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LayoutTest,
                         ::testing::Values(LayoutCase{80, 24, {8, 0, 64, 24}},    // rows decide
                                           LayoutCase{80, 30, {0, 0, 80, 30}},    // columns decide
                                           LayoutCase{80, 60, {0, 15, 80, 30}},
                                           LayoutCase{80, 61, {0, 15, 80, 30}},
                                           LayoutCase{160, 60, {0, 0, 160, 60}},  // exactly 4:3
                                           LayoutCase{2, 1, {0, 0, 2, 1}},
                                           LayoutCase{0, 24, {0, 0, 0, 0}}));

// A picture with a known colour in each quarter: index 1 top left, 2 top right, 3 bottom left,
// 4 bottom right.
struct QuarterPicture {
  std::array<uint8_t, kPicturePixels> pixels{};
  machine::Palette dac{};
  QuarterPicture() {
    for (int y = 0; y < kPictureHeight; ++y) {
      for (int x = 0; x < kPictureWidth; ++x) {
        pixels[static_cast<std::size_t>(y * kPictureWidth + x)] = static_cast<uint8_t>(1 + (x >= 160) + 2 * (y >= 100));
      }
    }
    dac[1] = {63, 0, 0};
    dac[2] = {0, 63, 0};
    dac[3] = {0, 0, 63};
    dac[4] = {63, 63, 63};
  }
  Picture View() const { return {pixels, dac}; }
};

TEST(PictureRenderer, CellsSampleThePicture) {
  QuarterPicture q;
  q.pixels[0] = 4;
  const PictureLayout layout = PictureLayout::Fit(320, 100);  // one cell per pixel column, two rows per cell
  ASSERT_EQ(layout.width, 267);
  const auto cells = PictureRenderer::Cells(q.View(), PictureLayout{0, 0, 320, 100});
  ASSERT_EQ(cells.size(), 32000u);
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
  EXPECT_EQ(cells[0].top, white);  // the one changed pixel
  EXPECT_EQ(cells[0].bottom, red);
  EXPECT_EQ(cells[319].top, green);
  EXPECT_EQ(cells[49 * 320].bottom, red);
  EXPECT_EQ(cells[50 * 320].top, blue);
  EXPECT_EQ(cells[99 * 320 + 319].bottom, white);
}

// Counts the half-block cells a render sends.
std::size_t CellsSent(const std::string& out) {
  std::size_t n = 0;
  for (std::size_t at = out.find("\u2580"); at != std::string::npos; at = out.find("\u2580", at + 1)) ++n;
  return n;
}

TEST(PictureRenderer, RedrawsOnlyChangedCells) {
  QuarterPicture q;
  PictureRenderer renderer;
  std::string out;
  renderer.Render(q.View(), 80, 24, TerminalColours::TrueColour, out);
  EXPECT_EQ(CellsSent(out), 64u * 24u);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(out.find("\x1b[38;2;255;0;0m\x1b[48;2;255;0;0m"), std::string::npos);
  out.clear();
  renderer.Render(q.View(), 80, 24, TerminalColours::TrueColour, out);
  EXPECT_EQ(CellsSent(out), 0u);
  // Paint the bottom right corner, all of it that one cell shows (5 x 8 pixels at 64 x 24).
  for (int y = 192; y < 200; ++y) {
    for (int x = 315; x < 320; ++x) q.pixels[static_cast<std::size_t>(y * 320 + x)] = 1;
  }
  out.clear();
  renderer.Render(q.View(), 80, 24, TerminalColours::TrueColour, out);
  EXPECT_EQ(CellsSent(out), 1u);
  EXPECT_NE(out.find("\x1b[24;72H"), std::string::npos) << "the cell at row 24, column 72 (8 + 64)";
  // A change of size draws everything again.
  out.clear();
  renderer.Render(q.View(), 100, 30, TerminalColours::TrueColour, out);
  EXPECT_EQ(CellsSent(out), 80u * 30u);
  // So does a change of the colour mode, which then speaks in palette indices only.
  out.clear();
  renderer.Render(q.View(), 100, 30, TerminalColours::Palette256, out);
  EXPECT_EQ(CellsSent(out), 80u * 30u);
  EXPECT_EQ(out.find("38;2;"), std::string::npos);
  EXPECT_NE(out.find("\x1b[38;5;196m"), std::string::npos);  // pure red in the cube
}

TEST(PictureRenderer, OutputHasNoRawControlBytesButEscapes) {
  QuarterPicture q;
  PictureRenderer renderer;
  std::string out;
  renderer.Render(q.View(), 40, 12, TerminalColours::Palette256, out);
  // Every escape starts a CSI sequence the renderer means; nothing else below 20h.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b != 0x1B) {
      ASSERT_GE(b, 0x20) << "at " << i;
      continue;
    }
    ASSERT_LT(i + 1, out.size());
    ASSERT_EQ(out[i + 1], '[') << "at " << i;
    std::size_t j = i + 2;
    while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == ';')) ++j;
    ASSERT_LT(j, out.size());
    ASSERT_NE(std::string("mHJ").find(out[j]), std::string::npos) << "at " << i;
    i = j;
  }
}

TEST(Nearest256, CubeAndGreys) {
  for (const auto& [c, index] : std::vector<std::pair<Rgb, int>>{{{0, 0, 0}, 16},
                                                                  {{255, 255, 255}, 231},
                                                                  {{255, 0, 0}, 196},
                                                                  {{0, 0, 255}, 21},
                                                                  {{128, 128, 128}, 244},
                                                                  {{8, 8, 8}, 232},
                                                                  {{95, 135, 175}, 67}}) {
    EXPECT_EQ(Nearest256(c), index) << int{c[0]} << "," << int{c[1]} << "," << int{c[2]};
  }
}

TEST(TextCells, AttributesAsColoursAndGlyphs) {
  struct Case {
    std::vector<uint8_t> chars, attributes;
    bool colour;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {{'O', 'K', ' ', ' '}, {7, 7, 7, 7}, false, "OK"},
           {{'O', 'K', ' '}, {7, 7, 7}, true, "\x1b[0mOK"},
           // Yellow on blue (1Eh): bright brown is ANSI bright yellow, CGA blue is ANSI blue.
           {{'E', ' '}, {0x1E, 0x1E}, true, "\x1b[0;93;44mE \x1b[0m"},
           {{'A', 'B'}, {0x04, 0x8A}, true, "\x1b[0;31;40mA\x1b[0;92;40mB\x1b[0m"},
           {{0x1B, '[', '2', 'J'}, {7, 7, 7, 7}, false, "\u2190[2J"},
           {{0x00, 'x', 0x00}, {7, 7, 7}, false, " x"}}) {
    EXPECT_EQ(RenderTextCells(c.chars.data(), c.attributes.data(), static_cast<int>(c.chars.size()), c.colour),
              c.expected);
  }
}

}  // namespace
}  // namespace fliplay::host
