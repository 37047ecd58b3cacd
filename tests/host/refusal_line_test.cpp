#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fli_fixture.h"
#include "host/refusal_line.h"
#include "process.h"

// Every refusal keeps the program's own line and exit status, and the host adds one line on
// standard error naming the file as typed, what happened and what to do.
namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(std::string_view text, std::size_t padTo = 0) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  if (bytes.size() < padTo) bytes.resize(padTo, 0);
  return bytes;
}

struct RefusalCase {
  std::vector<std::string> dosArguments;
  const char* programLine;  // the program's message, "" for none
  int exitStatus;
  const char* hostLine;     // the host's line, without "fliplay: "
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, TheProgramsLineThenTheHostsWord) {
  const RefusalCase& c = GetParam();
  testing::TempDir dir;
  dir.Write("anims/Intro.fli", testing::MakeFli({}));
  dir.Write("anims/readonly.fli", testing::MakeFli({}));
  ::chmod((dir.Path() / "anims/readonly.fli").c_str(), 0444);
  dir.Write("anims/picture.fli", Bytes("\x89PNG\r\n\x1A\n", 200));
  dir.Write("anims/moving.fli", Bytes("GIF89a", 200));
  dir.Write("anims/empty.fli", {});
  std::vector<uint8_t> flc = testing::MakeFli({});
  flc[5] = 0xAF, flc[4] = 0x12;
  dir.Write("anims/new.flc", flc);
  std::vector<std::string> args = {"--display=none", "--clock=virtual", "--passes=1"};
  args.insert(args.end(), c.dosArguments.begin(), c.dosArguments.end());
  const auto run = testing::RunProcess(FLIPLAY_BINARY, args, dir.Path());
  ::chmod((dir.Path() / "anims/readonly.fli").c_str(), 0644);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  const std::string expected = std::string(c.programLine) + (*c.programLine ? "\n" : "") + "fliplay: " + c.hostLine + "\n";
  EXPECT_EQ(run.err, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{{"/NONEXISTENT/"}, "ERRor! Can not open File '/NONEXISTENT/'.", 0, "/NONEXISTENT/: no such file"},
        RefusalCase{{"anims/intro.fli"}, "ERRor! Can not open File 'ANIMS/INTRO.F'.", 0,
                    "anims/intro.fli: no such file; there is anims/Intro.fli, which differs only in case"},
        RefusalCase{{"anims"}, "ERRor! Can not open File 'ANIMS.FLI'.", 0,
                    "anims is a folder; give the path of an animation in it"},
        RefusalCase{{"anims/readonly.fli"}, "ERRor! Can not open File 'READONLY.FLI'.", 0,
                    "anims/readonly.fli has no write permission, which DOS takes for its read-only attribute, and "
                    "the player opens its file for writing too; 'chmod u+w anims/readonly.fli' makes it playable"},
        RefusalCase{{"anims/picture.fli"}, "Hey Dude !!! 'PICTURE.FLI' is not a .FLI file .", 0,
                    "anims/picture.fli is a PNG picture, not an FLI animation; 'flimake OUT.FLI FRAME.png...' "
                    "makes one of pictures"},
        RefusalCase{{"anims/moving.fli"}, "Hey Dude !!! 'MOVING.FLI' is not a .FLI file .", 0,
                    "anims/moving.fli is a GIF picture, not an FLI animation"},
        RefusalCase{{"-D", "anims/new.flc"}, "Hey Dude !!! 'ANIMS/NEW.FLC' is not a .FLI file .", 0,
                    "anims/new.flc is an FLC animation (mark AF12h), which the DOS player does not play; "
                    "'flimake --from=anims/new.flc OUT.FLI' converts it"},
        // The run-time error's own line goes to standard output, as DOS writes it.
        RefusalCase{{"anims/empty.fli"}, "", 100,
                    "anims/empty.fli is empty (shorter than the 128 bytes of an FLI header)"},
        RefusalCase{{}, "", 0, "no animation given (fliplay --help)"},
        RefusalCase{{"-D"}, "ERRor! No Filename specified.", 0, "no file name after the DOS options (fliplay --help)"}));

TEST(WhatTheFileIs, TellsCommonFilesByTheirFirstBytes) {
  const struct {
    std::string bytes;
    const char* starts;
  } cases[] = {
      {std::string("\x1A\x45\xDF\xA3", 4) + std::string(20, '\0'), "is a video"},
      {std::string("\0\0\0\x18" "ftypisom", 12), "is a video"},
      {std::string("RIFF\x10\0\0\0AVI LIST", 16), "is a video"},
      {"\xFF\xD8\xFF\xE0", "is a JPEG picture"},
      {"# notes\nplain text\n", "is text"},
      {std::string("\x01\x02\x03\x04\x05\x06", 6), "has no FLI mark"},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_TRUE(WhatTheFileIs("f", bytes, bytes.size()).starts_with(c.starts)) << c.bytes;
  }
  EXPECT_EQ(WhatTheFileIs("f", {}, 0), "is empty");
}

}  // namespace
}  // namespace fliplay::host
