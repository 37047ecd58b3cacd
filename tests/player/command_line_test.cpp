/*
 * Runs the command line parser as a program of its own and compares the settings it leaves, or the
 * message it ends with, against a table. A case has one of three outcomes: parsing returns with a
 * file name, it ends the program with one console line, or it ends the program with nothing
 * written. The body sets a flag and copies the player's state after the parser returns, so the
 * flag tells the first outcome from the other two.
 */
#include <gtest/gtest.h>

#include "machine/video.h"
#include "player/player.h"
#include "program_harness.h"

namespace fliplay {
namespace {

// A row with a message, or with both strings empty, expects the program to end during parsing; its
// speed, useXms and checkVideo are then not compared.
struct CommandLineCase {
  const char* tail;
  // -1 when no -S is given, otherwise the number read times 65.
  int16_t speed;
  bool useXms;
  bool checkVideo;
  const char* fileName;
  const char* message;  // the console's first row, "" when nothing was written
};

// The command line alone: the program below ends after settling it.
class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, SettlesOptionsOrAnswers) {
  const CommandLineCase& c = GetParam();
  bool settled = false;
  player::PlayerState seen;
  auto run = testing::RunBody(
      [&] {
        player::ParseCommandLine();
        settled = true;
        seen = player::Player;
      },
      {}, {}, c.tail);
  // Errors in the command line also end with status 0; the message is what tells them apart.
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.M().Vid().TextRow(0), c.message);
  EXPECT_EQ(run.M().StandardOutputText(), "");
  const bool silent = std::string_view(c.message).empty() && std::string_view(c.fileName).empty();
  if (silent || !std::string_view(c.message).empty()) {
    EXPECT_FALSE(settled) << "the program ends before the start-up checks";
    // The state was never copied in this case, so there is nothing further to compare.
    return;
  }
  ASSERT_TRUE(settled);
  EXPECT_EQ(seen.Speed, c.speed);
  EXPECT_EQ(seen.UseXms, c.useXms);
  EXPECT_EQ(seen.CheckVideo, c.checkVideo);
  EXPECT_EQ(seen.FileName.View(), c.fileName);
}

// The speed is taken from the third and fourth characters of the word: -S123 gives 12 * 65 = 780,
// and -X-S5 tries to read '-S'. A later -S replaces an earlier one. Options after the file name
// are not parsed, yet -i ends the program wherever it stands, even inside show-intro.fli. A name
// without a dot gets .FLI, and the result is cut to 13 characters, so ABCDEFGHIJK keeps only ".F".
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"", 0, true, true, "", ""},
        CommandLineCase{" anim", -1, true, true, "ANIM.FLI", ""},
        CommandLineCase{" -s5 anim", 325, true, true, "ANIM.FLI", ""},
        CommandLineCase{" -S07 a.fli", 455, true, true, "A.FLI", ""},
        CommandLineCase{" -S123 a", 780, true, true, "A.FLI", ""},
        CommandLineCase{" -S0 a", 0, true, true, "A.FLI", ""},
        CommandLineCase{" -S5 -S9 a", 585, true, true, "A.FLI", ""},
        CommandLineCase{" -S", 0, true, true, "", "ERRor! Can not parse speed ''."},
        CommandLineCase{" -S5 -S a", 0, true, true, "", "ERRor! Can not parse speed ''."},
        CommandLineCase{" -S5x anim", 0, true, true, "", "ERRor! Can not parse speed '5x'."},
        CommandLineCase{" -Sx anim", 0, true, true, "", "ERRor! Can not parse speed 'x'."},
        CommandLineCase{" -sab anim", 0, true, true, "", "ERRor! Can not parse speed 'ab'."},
        CommandLineCase{" -X-S5 anim", 0, true, true, "", "ERRor! Can not parse speed '-S'."},
        CommandLineCase{" -D-N a", -1, false, true, "A.FLI", ""},
        CommandLineCase{" -n -d a", -1, false, false, "A.FLI", ""},
        CommandLineCase{" -Q a", -1, true, true, "A.FLI", ""},
        CommandLineCase{" anim.flc", -1, true, true, "ANIM.FLC", ""},
        CommandLineCase{" ..\\anim", -1, true, true, "..\\ANIM", ""},
        CommandLineCase{" abcdefghijk", -1, true, true, "ABCDEFGHIJK.F", ""},
        CommandLineCase{" abcdefghijklm", -1, true, true, "ABCDEFGHIJKLM", ""},
        CommandLineCase{" c:\\anims\\intro.fli", -1, true, true, "C:\\ANIMS\\INTR", ""},
        CommandLineCase{" a b -S5x", -1, true, true, "A.FLI", ""},
        CommandLineCase{" show-intro.fli", 0, true, true, "", ""},
        CommandLineCase{" -S5 anim -i", 0, true, true, "", ""},
        CommandLineCase{" -D", 0, true, true, "", "ERRor! No Filename specified."},
        CommandLineCase{" -anim.fli", 0, true, true, "", "ERRor! No Filename specified."},
        CommandLineCase{"\t-d\x01\x02 \r a", -1, false, true, "A.FLI", ""}));

}  // namespace
}  // namespace fliplay
