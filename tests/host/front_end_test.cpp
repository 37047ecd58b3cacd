#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "host/frontends/console_echo.h"
#include "host/frontends/choose.h"

namespace fliplay::host {
namespace {

using machine::TextView;

// A text screen built by hand, written as the program's console writes it.
struct Screen {
  std::array<uint8_t, TextView::kBytes> cells{};
  Screen() {
    for (std::size_t i = 0; i < cells.size(); i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
  }
  void Put(int row, int column, std::string_view text, uint8_t attribute = 0x07) {
    for (char ch : text) {
      const auto at = static_cast<std::size_t>((row * TextView::kColumns + column++) * 2);
      cells[at] = static_cast<uint8_t>(ch);
      cells[at + 1] = attribute;
    }
  }
  // The BIOS's scroll of the whole screen up one row.
  void ScrollUp() {
    constexpr std::size_t kRowBytes = TextView::kColumns * 2;
    std::copy(cells.begin() + kRowBytes, cells.end(), cells.begin());
    for (std::size_t i = cells.size() - kRowBytes; i < cells.size(); i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
  }
  TextView At(int row, int column, uint8_t mode = 0x03) const { return TextView{cells, mode, row, column}; }
};

struct EchoFixture : ::testing::Test {
  std::string out;
  Screen screen;
  ConsoleEcho MakeEcho(bool colour) {
    return ConsoleEcho([this](const std::string& text) { out += text; }, colour);
  }
};

TEST_F(EchoFixture, EchoesEachFinishedLineOnceAndTheRestAtTheEnd) {
  ConsoleEcho echo = MakeEcho(false);
  echo.ModeSet();
  echo.CursorSet(screen.At(0, 0));
  screen.Put(0, 0, "ERRor! one");
  echo.CursorSet(screen.At(0, 10));
  EXPECT_EQ(out, "") << "a line shows once it is finished";
  echo.CursorSet(screen.At(0, 0));  // CR
  echo.CursorSet(screen.At(1, 0));  // LF
  EXPECT_EQ(out, "ERRor! one\n");
  // The cursor leaving rows behind finishes each of them.
  screen.Put(1, 0, "two");
  echo.CursorSet(screen.At(3, 0));
  EXPECT_EQ(out, "ERRor! one\ntwo\n\n");
  // At the bottom the screen scrolls: the finished line is the one that moved up.
  out.clear();
  echo.CursorSet(screen.At(24, 0));
  out.clear();
  screen.Put(24, 0, "last");
  echo.CursorSet(screen.At(24, 4));
  screen.ScrollUp();
  echo.Scrolled(1);
  echo.CursorSet(screen.At(24, 0));
  EXPECT_EQ(out, "last\n");
  // What stands on the current line at the end comes out without a line end, once.
  out.clear();
  screen.Put(24, 0, "^C");
  echo.CursorSet(screen.At(24, 2));
  echo.Flush();
  echo.Flush();
  EXPECT_EQ(out, "^C");
}

TEST_F(EchoFixture, ColoursOnRequestAndNothingFromAGraphicsMode) {
  ConsoleEcho echo = MakeEcho(true);
  echo.CursorSet(screen.At(0, 0));
  screen.Put(0, 0, "E", 0x1E);
  echo.CursorSet(screen.At(1, 0));
  EXPECT_EQ(out, "\x1b[0;93;44mE\x1b[0m\n");
  out.clear();
  echo.ModeSet();
  echo.CursorSet(screen.At(0, 0, 0x13));
  echo.CursorSet(screen.At(5, 0, 0x13));
  echo.Flush();
  EXPECT_EQ(out, "");
}

TEST(ChooseFrontEnd, NoneIsHeadlessWithTheConsoleOnStandardError) {
  HostOptions options;
  options.display = Display::None;
  std::string error;
  const std::unique_ptr<FrontEnd> frontEnd = ChooseFrontEnd(options, error);
  ASSERT_TRUE(frontEnd) << error;
  // Not the player's terminal: console text without colours, and no picture where DOS standard
  // output goes, in mode 13h too.
  EXPECT_EQ(frontEnd->Terminal(), nullptr);
  frontEnd->ModeSet(0x13);
  EXPECT_EQ(frontEnd->Terminal(), nullptr);
  ::testing::internal::CaptureStderr();
  frontEnd->ConsoleText("ERRor! x\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERRor! x\n");
}

}  // namespace
}  // namespace fliplay::host
