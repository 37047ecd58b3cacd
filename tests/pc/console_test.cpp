/*
 * Runs small program bodies on an emulated PC and checks what console output leaves in the text
 * screen, its attributes and the cursor. RunBody takes the body and, where a test needs it, a
 * setup callback that prepares the machine first; the test then reads the finished machine through
 * the returned run. The helpers write video memory and the BIOS data directly, so the screen a
 * body finds does not depend on the console code under test.
 */
#include <gtest/gtest.h>

#include "machine/bios_data.h"
#include "machine/video.h"
#include "pc/console.h"
#include "program_harness.h"

namespace fliplay {
namespace {

using machine::Machine;

// Puts a character and attribute into the text screen before the program starts.
void PutCell(Machine& m, int row, int column, uint8_t ch, uint8_t attribute) {
  // A cell is two bytes, character first: row 3, column 5 gives (3 * 80 + 5) * 2 = 490, with its
  // attribute at 491.
  const auto offset = static_cast<uint16_t>((row * 80 + column) * 2);
  m.Mem().Write8(machine::FarPtr{offset, 0xB800}, ch);
  m.Mem().Write8(machine::FarPtr{static_cast<uint16_t>(offset + 1), 0xB800}, attribute);
}

void SetCursor(Machine& m, int row, int column) {
  // The BIOS keeps the column in the low byte and the row in the high byte.
  m.Mem().Write8(machine::bda::kCursorPositions, static_cast<uint8_t>(column));
  m.Mem().Write8(machine::bda::kCursorPositions + 1, static_cast<uint8_t>(row));
}

TEST(Console, TakesTheAttributeUnderTheCursorWithoutBlink) {
  auto run = testing::RunBody([] { pc::WriteLine("hi"); }, {},
                              [](Machine& m) {
                                SetCursor(m, 3, 5);
                                PutCell(m, 3, 5, 'x', 0x9E);  // blinking yellow on blue
                              });
  EXPECT_EQ(run.M().Vid().TextChar(3, 5), 'h');
  // Bit 7, the blink bit, is dropped: 9Eh & 7Fh = 1Eh.
  EXPECT_EQ(run.M().Vid().TextAttribute(3, 5), 0x1E);
  // Setup did not prepare this cell, so its 1Eh shows that the attribute found at the start is
  // kept for the characters after it.
  EXPECT_EQ(run.M().Vid().TextAttribute(3, 6), 0x1E);
  EXPECT_EQ(run.M().Vid().CursorRow(), 4);
  EXPECT_EQ(run.M().Vid().CursorColumn(), 0);
}

TEST(Console, WrapsAtTheLastColumnAndScrollsWithTheCurrentAttribute) {
  auto run = testing::RunBody(
      [] {
        pc::SetTextAttribute(0x4F);
        pc::Write(std::string(78, 'a'));
        pc::WriteLine("bcd");  // b and c fill row 24, d wraps and scrolls the screen
      },
      {},
      [](Machine& m) {
        // Two scrolls follow: the wrap after c, and the line end after d.
        PutCell(m, 0, 0, 'T', 0x07);
        PutCell(m, 1, 0, 'S', 0x07);
        PutCell(m, 2, 0, 'R', 0x07);
        SetCursor(m, 24, 0);
      });
  Machine& m = run.M();
  // Two scrolls push T and S off the top and bring row 2 to row 0; a single scroll would leave S
  // here.
  EXPECT_EQ(m.Vid().TextRow(0), "R");
  EXPECT_EQ(m.Vid().TextRow(22), std::string(78, 'a') + "bc");
  EXPECT_EQ(m.Vid().TextRow(23), "d");
  EXPECT_EQ(m.Vid().TextRow(24), "");
  EXPECT_EQ(m.Vid().TextAttribute(24, 40), 0x4F) << "the new row takes the current attribute";
  EXPECT_EQ(m.Vid().CursorRow(), 24);
  EXPECT_EQ(m.Vid().CursorColumn(), 0);
}

struct ModeCase {
  uint8_t mode;
  bool keepsScreen;
};

class ConsoleStartMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ConsoleStartMode, SetsTextModeOnlyOutsideTheTextModes) {
  const ModeCase c = GetParam();
  // The body is empty, so a further mode set must come from the program's own start or end.
  auto run = testing::RunBody([] {}, {}, [&](Machine& m) { m.Vid().SetMode(c.mode); });
  EXPECT_EQ(run.M().Vid().Mode(), c.keepsScreen ? c.mode : 0x03);
  // The setup's SetMode counts as one, so 2 means that the program added another. For mode 03h a
  // needless reset would leave the mode equal, and the count alone would show it.
  EXPECT_EQ(run.M().Vid().ModeSets(), c.keepsScreen ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, ConsoleStartMode,
                         ::testing::Values(ModeCase{0x00, true}, ModeCase{0x03, true}, ModeCase{0x07, true},
                                           ModeCase{0x04, false}, ModeCase{0x13, false}));

TEST(Console, WritesControlCharactersOtherThanLineEndsAsGlyphs) {
  // An ANSI terminal would clear the screen on ESC [2J; here the six characters must stand in six
  // cells.
  auto run = testing::RunBody([] { pc::WriteLine("a\x1b[2Jb"); });
  EXPECT_EQ(run.M().Vid().TextRow(0), "a\x1b[2Jb");
}

}  // namespace
}  // namespace fliplay
