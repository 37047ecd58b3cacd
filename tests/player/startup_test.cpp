/*
 * Runs the player's command line and start-up checks on a simulated machine and compares what they
 * leave behind: exit status, text screen, standard output, video mode, XMS and open files. One
 * parameterised suite holds the cases that stop, another those that hand over to playback, and
 * single tests cover options and file names. They go through RunStartUp, whose callback stands
 * where playback would begin. The last test starts the built binary as a process instead.
 */
#include <gtest/gtest.h>


#include <sstream>

#include "fli_fixture.h"
#include "machine/dos.h"
#include "machine/video.h"
#include "machine/xms.h"
#include "pc/data_segment.h"
#include "pc/heap.h"
#include "pc/xms.h"
#include "player/frame_source.h"
#include "player/player.h"
#include "process.h"

namespace fliplay {
namespace {

using player::Player;

// The attribute in the cell under the cursor when the program starts, which the console takes
// as its own: yellow on blue, so that a message written in light grey on black shows it.
constexpr uint8_t kStartAttribute = 0x1E;

// Given to RunStartUp as the step before the program. A text cell is a character byte and then its
// attribute, so offset 1 is the attribute of row 0, column 0.
void StartInYellowOnBlue(machine::Machine& m) {
  m.Mem().Write8(machine::FarPtr{1, machine::Video::kTextSegment}.Linear(), kStartAttribute);
}

struct FailureCase {
  const char* what;
  const char* tail;
  testing::FliFields file;  // written as A.FLI
  // The frame buffer takes 65536 bytes, so 65520 is 16 bytes too few.
  uint32_t heapFreeBytes;
  bool mode13h;
  uint16_t xmsFreeKb;
  const char* message;    // row 0 of the text screen
  uint8_t attribute;      // of the message
  // 0 when the player stops with its own message, 100 or 215 when a run-time error stops it.
  int exitStatus;
  const char* stdoutStart;
  uint8_t mode;           // the video mode the user is left in
  // 0 when the stop comes before mode 13h is set, 1 when the user is left in it, 2 when text mode
  // was set again.
  int modeSets;
};

class StartUpFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartUpFailureTest, EndsWithItsMessageInItsScreen) {
  const FailureCase& c = GetParam();
  testing::TempDir dir;
  dir.Write("A.FLI", testing::MakeFli(c.file));
  machine::MachineSettings settings = testing::InFolder(dir.Path());
  settings.heapFreeBytes = c.heapFreeBytes;
  settings.xmsFreeKb = c.xmsFreeKb;
  bool returned = false;
  auto s = testing::RunStartUp(c.tail, settings, [&] { returned = true; }, StartInYellowOnBlue, c.mode13h);
  machine::Machine& m = s.run.M();
  EXPECT_FALSE(returned);
  EXPECT_EQ(s.run.result.exitStatus, c.exitStatus);
  EXPECT_EQ(m.Vid().TextRow(0), c.message);
  if (*c.message) {
    EXPECT_EQ(m.Vid().TextAttribute(0, 0), c.attribute);
  }
  EXPECT_TRUE(m.StandardOutputText().starts_with(c.stdoutStart)) << m.StandardOutputText();
  EXPECT_EQ(m.Vid().Mode(), c.mode);
  EXPECT_EQ(m.Vid().ModeSets(), c.modeSets);
}

constexpr uint32_t kHeap = 400 * 1024;
constexpr const char* kOpenMessage = "ERRor! Can not open File 'A.FLI'.";

// Start-up multiplies the speed by 65, so a header speed of 505 gives 32825, past the signed
// 16-bit limit of 32767, and ends in error 215. A frame count of 8000h is one past the same limit.
// A length of 127 is one byte short of the header and gives error 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpFailureTest,
    ::testing::Values(
        FailureCase{"NoFrameBuffer", " a", {}, 65520, true, 1024,
                    "ERRor! Can not allocate enough memory to a frame buffer.", kStartAttribute, 0, "", 0x03, 0},
        FailureCase{"MissingFile", " nope", {}, kHeap, true, 1024, "ERRor! Can not open File 'NOPE.FLI'.",
                    kStartAttribute, 0, "", 0x03, 0},
        FailureCase{"NoSuchDirectory", " nodir\\a", {}, kHeap, true, 1024,
                    "ERRor! Can not open File 'NODIR\\A.FLI'.", kStartAttribute, 0, "", 0x03, 0},
        FailureCase{"NoMode13h", " a", {}, kHeap, false, 1024,
                    "ERRor! Video mode 013h - 320x200x256 colors - is not supported.", kStartAttribute, 0, "", 0x03, 0},
        FailureCase{"ShorterThanTheHeader", " a", {.length = 127}, kHeap, true, 1024, "", 0, 100,
                    "Runtime error 100 at ", 0x13, 1},
        FailureCase{"MarkBytesSwapped", " a", {.magic = {0xAF, 0x11}}, kHeap, true, 1024,
                    "Hey Dude !!! 'A.FLI' is not a .FLI file .", 0x07, 0, "", 0x03, 2},
        FailureCase{"NotEnoughXms", " a", {}, kHeap, true, 1, "ERRor! not enough XMS For the File",
                    kStartAttribute, 0, "", 0x03, 2},
        FailureCase{"FrameCount32768", " a", {.frameCount = 0x8000, .length = 400}, kHeap, true, 1024, "", 0, 215,
                    "Runtime error 215 at ", 0x13, 1},
        FailureCase{"HeaderSpeed505", " a", {.headerSpeed = 505}, kHeap, true, 1024, "", 0, 215,
                    "Runtime error 215 at ", 0x13, 1}),
    [](const auto& info) { return std::string(info.param.what); });

// MakeFli cuts the file to 400 bytes but leaves 8000h in the header, so a small upload succeeds
// before the count overflows. With -D nothing is uploaded and the same error still stops the run.
TEST(StartUpTest, AFrameCountThatOverflowsStopsAfterTheUploadAndLeavesTheBlock) {
  for (const char* tail : {" a", " -D a"}) {
    testing::TempDir dir;
    dir.Write("A.FLI", testing::MakeFli({.frameCount = 0x8000, .length = 400}));
    auto s = testing::RunStartUp(tail, testing::InFolder(dir.Path()));
    EXPECT_EQ(s.run.result.exitStatus, 215) << tail;
    const bool cached = std::string_view(tail) == " a";
    EXPECT_EQ(s.run.M().XmsDriver().Moves().size(), cached ? 1u : 0u) << tail;
    EXPECT_EQ(s.run.M().XmsDriver().AllocatedHandles().size(), cached ? 1u : 0u)
        << "the run-time error stop leaves the uploaded block allocated";
  }
}

struct ReadyCase {
  const char* tail;
  uint16_t headerSpeed;
  // The speed after start-up, 65 times the header speed or the -S value. A header speed of 504
  // gives 32760 and is the largest that fits a signed 16-bit number.
  int16_t speed;
};

class StartUpReadyTest : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(StartUpReadyTest, HandsOverWithSpeedFrameCountAndThePositionAtFrame1) {
  const ReadyCase& c = GetParam();
  testing::TempDir dir;
  const auto file = testing::MakeFli({.frameCount = 3, .headerSpeed = c.headerSpeed});
  dir.Write("A.FLI", file);
  player::PlayerState seen;
  std::vector<uint8_t> frame1(16);
  std::vector<uint16_t> openHandles;
  auto s = testing::RunStartUp(c.tail, testing::InFolder(dir.Path()), [&] {
    seen = Player;
    for (const auto& f : machine::Current().DosServices().Files().OpenFiles()) openHandles.push_back(f.handle);
    // Reading from wherever start-up left the file shows its position. This comes after the state
    // and the handles are copied, so it cannot alter them; the buffer only lends 16 bytes of the
    // machine's memory.
    player::ReadBlock(pc::data::kHeaderBuffer, 16);
    machine::Current().Mem().CopyOut(pc::data::kHeaderBuffer, frame1);
  });
  EXPECT_EQ(s.run.result.exitStatus, 0);
  EXPECT_EQ(seen.Speed, c.speed);
  EXPECT_EQ(seen.FrameCount, 3);
  // Frame 1 lies at bytes 128 to 143, straight behind the header. Its byte 8 is 0 where the next
  // frame has 1, so a position one frame off would fail here.
  EXPECT_TRUE(std::equal(frame1.begin(), frame1.end(), file.begin() + 128)) << "the next read is frame 1";
  EXPECT_EQ(seen.FrameBuffer, (machine::FarPtr{0, machine::kHeapSegment}));
  EXPECT_EQ(pc::HeapUsedBytes(), 65536u);
  EXPECT_EQ(openHandles, std::vector<uint16_t>{seen.AnimationFile.handle}) << "start-up leaves the file open";
  EXPECT_EQ(s.run.M().Vid().Mode(), 0x13);
  EXPECT_EQ(s.run.M().DosServices().Files().ClosedAtExit().size(), 1u) << "DOS closes the file at the end";
}

// -S takes the place of the header speed before the multiplication: 5 gives 325 although the
// header's 505 would overflow, and -S0 gives 0 against a header of FFFFh. Without -S, a 7 in the
// header gives 455.
INSTANTIATE_TEST_SUITE_P(Cases, StartUpReadyTest,
                         ::testing::Values(ReadyCase{" a", 0, 0}, ReadyCase{" a", 504, 32760},
                                           ReadyCase{" -S5 a", 505, 325}, ReadyCase{" -D a", 7, 455},
                                           ReadyCase{" -D -S0 a", 0xFFFF, 0}));

// The machine answers that mode 13h is missing, which without -N ends the start-up with a message.
// With -N the answer has no effect, but the query is still made once.
TEST(StartUpTest, WithoutCheckingTheQueryIsMadeAndTheModeSet) {
  testing::TempDir dir;
  dir.Write("A.FLI", testing::MakeFli({}));
  auto s = testing::RunStartUp(" -N a", testing::InFolder(dir.Path()), {}, {}, false);
  EXPECT_EQ(s.run.result.exitStatus, 0);
  EXPECT_EQ(s.functionalityCalls, 1);
  EXPECT_EQ(s.run.M().Vid().Mode(), 0x13);
}

TEST(StartUpTest, WithDiskModeTheDriverIsDetectedAndNothingUploaded) {
  testing::TempDir dir;
  dir.Write("A.FLI", testing::MakeFli({}));
  // Starts as true so that the check below fails if the callback never runs.
  bool useXms = true;
  auto s = testing::RunStartUp(" -D a", testing::InFolder(dir.Path()), [&] { useXms = Player.UseXms; });
  EXPECT_EQ(s.run.result.exitStatus, 0);
  EXPECT_FALSE(useXms);
  EXPECT_EQ(pc::Xms.driverEntry, s.run.M().XmsDriver().Entry()) << "the driver is still detected";
  EXPECT_EQ(s.run.M().XmsDriver().Calls(), 0u);
}

TEST(StartUpTest, FindsANameTypedInAnotherCase) {
  testing::TempDir dir;
  dir.Write("Dir/Intro.Fli", testing::MakeFli({}));
  auto s = testing::RunStartUp(" dir\\intro", testing::InFolder(dir.Path()));
  EXPECT_EQ(s.run.result.exitStatus, 0);
  EXPECT_EQ(s.run.M().Vid().TextRow(0), "");
  EXPECT_EQ(s.run.M().Vid().Mode(), 0x13);
}

TEST(StartUpTest, RefusesAReadOnlyFileWithTheOpenMessage) {
  testing::TempDir dir;
  // Declared after the folder, so it is destroyed first and gives the write permission back before
  // the folder is removed.
  testing::UnwritableFile file(dir.Write("A.FLI", testing::MakeFli({})));
  auto s = testing::RunStartUp(" a", testing::InFolder(dir.Path()));
  EXPECT_EQ(s.run.result.exitStatus, 0);
  EXPECT_EQ(s.run.M().Vid().TextRow(0), kOpenMessage);
  EXPECT_EQ(s.run.M().Vid().ModeSets(), 0);
}

// The built player, started in a folder; what it wrote to its standard output and error.
// Runs the built binary in the folder of the animations, as DOS takes files from the current
// directory.
testing::ProcessResult RunBinary(const testing::TempDir& dir, const std::string& arguments) {
  std::vector<std::string> args;
  std::istringstream words(arguments);
  // Splits at white space, so double spaces add no empty argument, and an argument cannot itself
  // hold a space.
  for (std::string word; words >> word;) args.push_back(word);
  return testing::RunProcess(FLIPLAY_BINARY, args, dir.Path());
}

// The start-up through the built binary, on hand-made animations, headless in virtual time; a
// key after a few frames ends each playback.
TEST(StartUpBinaryTest, RunsTheWholeStartUp) {
  testing::TempDir dir;
  dir.Write("Anim.fli", testing::MakeFli({.frameCount = 4}));
  // Less than the 128-byte header, hence the error 100 below.
  dir.Write("short.fli", testing::MakeFli({.length = 60}));
  const std::string host = "--display=none --clock=virtual --keys=f3:esc ";
  for (const char* options : {"", "-D", "-N"}) {
    const auto ok = RunBinary(dir, host + options + " anim");
    EXPECT_EQ(ok.exitStatus, 0) << options << ": " << ok.err;
    EXPECT_EQ(ok.out, "") << options;
    EXPECT_EQ(ok.err.find("ERRor"), std::string::npos) << options << ": " << ok.err;
  }
  const auto missing = RunBinary(dir, host + "nope");
  EXPECT_EQ(missing.exitStatus, 0);
  EXPECT_NE(missing.err.find("ERRor! Can not open File 'NOPE.FLI'."), std::string::npos) << missing.err;
  const auto shortFile = RunBinary(dir, host + "short");
  EXPECT_EQ(shortFile.exitStatus, 100);
  EXPECT_TRUE(shortFile.out.starts_with("Runtime error 100 at ")) << shortFile.out;
}

}  // namespace
}  // namespace fliplay
