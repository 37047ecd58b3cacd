/*
 * Checks the run-time support that a program body relies on: splitting the command tail, checked
 * arithmetic, run-time error stops, Ctrl-Break and the clean state of a new run. Most tests run a
 * short lambda as a whole program and judge it by its exit status, its standard output and the
 * screen. A stop ends the body where it happens, so statements after it do not run, and variables
 * captured from the test show how far the body came. Tests that need the machine before the run,
 * or for two runs, create it themselves and call RunProgram.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "fli/records.h"
#include "machine/cpu.h"
#include "machine/keyboard.h"
#include "machine/video.h"
#include "pc/checked.h"
#include "pc/console.h"
#include "pc/runtime.h"
#include "player/player.h"
#include "program_harness.h"

namespace fliplay {
namespace {

using machine::Machine;

// The words of a command tail, as the program's ParamStr and the host's search for the file
// argument both take them: runs of characters 20h and below separate, nothing quotes.
TEST(CommandTailWords, SplitAtRunsOfCharactersUpTo20h) {
  using Words = std::vector<std::string_view>;
  // An empty or blank tail gives no words at all, not one empty word.
  EXPECT_EQ(pc::CommandTailWords(""), Words{});
  EXPECT_EQ(pc::CommandTailWords("   \t"), Words{});
  EXPECT_EQ(pc::CommandTailWords(" -D anim"), (Words{"-D", "anim"}));
  EXPECT_EQ(pc::CommandTailWords("\t-d\x01\x02 \r a"), (Words{"-d", "a"}));
  // A quote is an ordinary character, so the blank inside the pair still splits it and each half
  // keeps its quote.
  EXPECT_EQ(pc::CommandTailWords("\"a b\""), (Words{"\"a", "b\""}));
  // FFh must stay in the word; compared as a signed char it would be -1 and pass for a separator.
  EXPECT_EQ(pc::CommandTailWords("x\x20y\x21z\x7F\xFF"), (Words{"x", "y!z\x7F\xFF"})) << "only 20h and below";
}

TEST(RunError, WritesItsTextOneCharacterAtATimeToStandardOutput) {
  auto run = testing::RunBody([] { pc::RunError(2); });
  EXPECT_EQ(run.result.exitStatus, 2);
  const std::string& out = run.M().StandardOutputText();
  ASSERT_EQ(out.size(), std::string("Runtime error 002 at XXXX:YYYY.\r\n").size());
  EXPECT_TRUE(out.starts_with("Runtime error 002 at ")) << out;
  EXPECT_TRUE(out.ends_with(".\r\n")) << out;
  // The text before the place is 21 characters long and the first group has four digits, so the
  // colon stands at 21 + 4 = 25.
  EXPECT_EQ(out[25], ':');
  EXPECT_EQ(run.M().Vid().TextRow(0), "") << "the text does not go through the console";
}

TEST(RunError, NamesEachCheckSiteApart) {
  auto first = testing::RunBody([] { pc::checked::Add<int16_t>(32767, 1); });
  // 200 * 200 = 40000 is past 32767, so this stops with the same code 215 as the additions.
  auto second = testing::RunBody([] { pc::checked::Mul<int16_t>(200, 200); });
  auto again = testing::RunBody([] { pc::checked::Add<int16_t>(32767, 1); });
  EXPECT_EQ(first.result.exitStatus, 215);
  EXPECT_EQ(second.result.exitStatus, 215);
  // With the same code in all three texts, only the digits of the place can tell them apart.
  EXPECT_NE(first.M().StandardOutputText(), second.M().StandardOutputText());
  EXPECT_NE(first.M().StandardOutputText(), again.M().StandardOutputText())
      << "two lines of this file are two sites";
}

TEST(RunError, LeavesTheScreenInItsMode) {
  auto run = testing::RunBody([] {
    machine::Regs r;
    // AH = 00h sets the video mode and AL = 13h names it, 320 x 200 graphics.
    r.ax = 0x0013;
    machine::cpu::Int(0x10, r);
    pc::RunError(100);
  });
  EXPECT_EQ(run.result.exitStatus, 100);
  EXPECT_EQ(run.M().Vid().Mode(), 0x13);
  EXPECT_TRUE(run.M().StandardOutputText().starts_with("Runtime error 100 at "));
}

// An exitStatus of 0 means the operation must pass; otherwise it is the code of the expected stop,
// 215 for arithmetic overflow and 201 for a value outside the narrower type.
struct CheckCase {
  const char* name;
  std::function<void()> body;
  int exitStatus;
};

TEST(Checked, StopsAtTheBoundsOfItsType) {
  // The cases sit on both sides of a limit: 504 * 65 = 32760 still fits in 16 bits, 505 * 65 =
  // 32825 does not.
  const CheckCase cases[] = {
      {"16-bit add at the top", [] { pc::checked::Add<int16_t>(32766, 1); }, 0},
      {"16-bit add past the top", [] { pc::checked::Add<int16_t>(32767, 1); }, 215},
      {"16-bit multiply 504 x 65", [] { pc::checked::Mul<int16_t>(504, 65); }, 0},
      {"16-bit multiply 505 x 65", [] { pc::checked::Mul<int16_t>(505, 65); }, 215},
      {"32-bit subtract below the bottom", [] { pc::checked::Sub<int32_t>(INT32_MIN, 1); }, 215},
      {"32-bit add at the top", [] { pc::checked::Add<int32_t>(INT32_MAX - 1023, 1023); }, 0},
      {"narrow 65535 to 16 unsigned bits", [] { pc::checked::Narrow<uint16_t>(int32_t{65535}); }, 0},
      {"narrow 65536", [] { pc::checked::Narrow<uint16_t>(int32_t{65536}); }, 201},
      {"narrow -1", [] { pc::checked::Narrow<uint16_t>(int32_t{-1}); }, 201},
  };
  for (const auto& c : cases) {
    auto run = testing::RunBody(c.body);
    EXPECT_EQ(run.result.exitStatus, c.exitStatus) << c.name;
    // The error text must be there exactly when the operation stops the program.
    EXPECT_EQ(run.M().StandardOutputText().empty(), c.exitStatus == 0) << c.name;
  }
}

// Bytes are in file order, lowest first. The 16-bit cases give two of the four, and the rest are
// zero.
struct FieldCase {
  std::array<uint8_t, 4> bytes;
  int64_t value;  // -1: the overflow stop
};

TEST(Records, AssembleFieldsByteByByteWithOverflowChecks) {
  const FieldCase int32Cases[] = {
      {{0x80, 0x00, 0x00, 0x00}, 0x80},
      {{0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX},  // the widest FileSize
      {{0x00, 0x00, 0x00, 0x80}, -1},
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
  };
  for (const auto& c : int32Cases) {
    // Neither a valid value nor the -1 mark of the table, so a result that was never stored cannot
    // pass for a right one.
    int64_t seen = -2;
    auto run = testing::RunBody([&] { seen = fli::AssembleInt32(c.bytes.data()); });
    EXPECT_EQ(run.result.exitStatus, c.value < 0 ? 215 : 0);
    if (c.value >= 0) {
      EXPECT_EQ(seen, c.value);
    }
  }
  const FieldCase int16Cases[] = {
      {{0xFF, 0x7F}, 32767},  // the largest FrameCount
      {{0x00, 0x80}, -1},     // 32768
      {{0xF8, 0x01}, 504},
  };
  for (const auto& c : int16Cases) {
    int64_t seen = -2;
    // F8h 01h assembles to 248 + 1 * 256 = 504, while 00h 80h would be 32768, one past the largest
    // int16_t, and stops before seen is assigned.
    auto run = testing::RunBody([&] { seen = fli::AssembleInt16(c.bytes.data()); });
    EXPECT_EQ(run.result.exitStatus, c.value < 0 ? 215 : 0);
    if (c.value >= 0) {
      EXPECT_EQ(seen, c.value);
    }
  }
}

// The console's Ctrl-Break handler only records the press; the line written next acts on it.
TEST(CtrlBreak, EndsWithCaretCAndExitCode255AfterTheNextLine) {
  bool afterLine = false;
  auto run = testing::RunBody([&] {
    // One keystroke goes in before the press and another after it; the buffer must be empty at the
    // end, so neither may survive the stop.
    machine::Current().Kbd().StoreKeystroke(0x1E61);
    machine::Current().Kbd().CtrlBreak();
    machine::Current().Kbd().StoreKeystroke(0x1F73);
    pc::WriteLine("message");
    afterLine = true;
  });
  // WriteLine puts out its whole line and then ends the program instead of returning.
  EXPECT_FALSE(afterLine);
  EXPECT_EQ(run.result.exitStatus, 255);
  EXPECT_EQ(run.M().Vid().TextRow(0), "message");
  EXPECT_EQ(run.M().Vid().TextRow(1), "^C");
  EXPECT_TRUE(run.M().Kbd().BufferedKeystrokes().empty());
}

TEST(CtrlBreak, ReplacesTheRunErrorStopAtTheEnd) {
  auto run = testing::RunBody([] {
    machine::Current().Kbd().CtrlBreak();
    pc::RunError(100);
  });
  // The press is still pending when RunError stops the program, and its 255 takes the place of
  // 100.
  EXPECT_EQ(run.result.exitStatus, 255);
  EXPECT_EQ(run.M().StandardOutputText(), "") << "no run-time error text after a Ctrl-Break";
  EXPECT_EQ(run.M().Vid().TextRow(0), "^C");
  EXPECT_TRUE(run.M().Kbd().BufferedKeystrokes().empty());
}

TEST(Vectors, AreGivenBackOnEveryWayOut) {
  const std::function<void()> endings[] = {
      [] {},
      [] { pc::Halt(3); },
      [] { pc::RunError(201); },
      [] { machine::Current().Kbd().CtrlBreak(); },
      [] {
        // Ctrl-C seen by DOS during character output.
        machine::Current().Kbd().StoreKeystroke(0x2E03);
        machine::Regs r;
        // AH = 02h is DOS character output and DL holds the character; the waiting keystroke has
        // character code 03h, which is Ctrl-C.
        r.ax = 0x0241;
        r.dx = 'A';
        machine::cpu::Int(0x21, r);
      },
  };
  // Matched to endings by index, and the loop runs over the length of endings: add to both arrays,
  // in the same order.
  const int statuses[] = {0, 3, 201, 255, 255};
  for (std::size_t i = 0; i < std::size(endings); ++i) {
    Machine m;
    // Read before the program is run, so that they are the machine's own handlers and not ones the
    // program has set.
    const machine::FarPtr break1B = m.Vector(0x1B), ctrlC23 = m.Vector(0x23);
    testing::FunctionProgram program(endings[i]);
    auto result = machine::RunProgram(m, program, "");
    EXPECT_EQ(result.exitStatus, statuses[i]) << "ending " << i;
    EXPECT_EQ(m.Vector(0x1B), break1B) << "ending " << i;
    EXPECT_EQ(m.Vector(0x23), ctrlC23) << "ending " << i;
  }
}

TEST(ProgramImage, EveryRunStartsFresh) {
  machine::Machine m;
  player::FliPlayer player;
  machine::RunProgram(m, player, " -D -S5 one");
  auto run = testing::RunPlayer(" two");
  player::PlayerState seen;
  testing::FunctionProgram probe([&] {
    player::ParseCommandLine();
    // Copied inside the run, straight after parsing, so the test sees what this command line alone
    // has set.
    seen = player::Player;
  });
  machine::RunProgram(m, probe, " two");
  EXPECT_TRUE(seen.UseXms);
  // -1 is the speed without an -S option; a value left over from -S5 would be 5 * 65 = 325.
  EXPECT_EQ(seen.Speed, -1);
  EXPECT_EQ(seen.FileName.View(), "TWO.FLI");
  EXPECT_EQ(run.result.exitStatus, 0);
}

}  // namespace
}  // namespace fliplay
