/*
 * Runs player start-up on a simulated DOS machine and checks how file bytes reach the player,
 * either from an extended memory block filled at start-up or straight from disk. Each test writes
 * A.FLI to a temporary folder and starts up with a command tail, where -D selects disk. Callbacks
 * passed to RunStartUp then inspect the global Player or call ReadBlock, and the assertions read
 * the machine's recorded moves, file operations, screen and handles. The callbacks depend on
 * start-up having set the read position just past the 128-byte header.
 */
#include <gtest/gtest.h>

#include "fli_fixture.h"
#include "machine/dos.h"
#include "machine/video.h"
#include "machine/xms.h"
#include "pc/data_segment.h"
#include "pc/xms.h"
#include "player/frame_source.h"
#include "player/player.h"

namespace fliplay {
namespace {

using machine::Xms;
using player::Player;

machine::MachineSettings Settings(const testing::TempDir& dir, uint16_t xmsFreeKb = 1024) {
  machine::MachineSettings s = testing::InFolder(dir.Path());
  s.xmsFreeKb = xmsFreeKb;
  return s;
}

// Gives the lengths in call order. A move the driver refuses is recorded too: the case that ends
// in error 167 still expects its 2048.
std::vector<uint32_t> MoveLengths(machine::Machine& m) {
  std::vector<uint32_t> lengths;
  for (const auto& move : m.XmsDriver().Moves()) lengths.push_back(move.length);
  return lengths;
}

struct UploadCase {
  // Used as the test name suffix, so it must be unique and hold only characters GoogleTest accepts
  // in names.
  const char* what;
  std::size_t length;     // of the file
  int64_t fileSize;       // in its header; -1 = the length
  uint16_t xmsFreeKb;
  const char* message;    // "" when the upload is made
  uint32_t blockKb;
  std::vector<uint32_t> moves;
  uint64_t reads;         // DOS reads after the header's
};

class UploadTest : public ::testing::TestWithParam<UploadCase> {};

TEST_P(UploadTest, SizesTheBlockAndMovesTheFileInPieces) {
  const UploadCase& c = GetParam();
  testing::TempDir dir;
  const auto file = testing::MakePatternedFli(c.length, c.fileSize);
  dir.Write("A.FLI", file);
  int32_t offsetAfter = -1;
  auto s = testing::RunStartUp(" a", Settings(dir, c.xmsFreeKb), [&] { offsetAfter = Player.XmsOffset; });
  machine::Machine& m = s.run.M();
  // The XMS error messages also end with status 0, so the screen text and video mode are what tell
  // a refused upload from a good one.
  EXPECT_EQ(s.run.result.exitStatus, 0);
  EXPECT_EQ(m.Vid().TextRow(0), c.message);
  EXPECT_EQ(MoveLengths(m), c.moves);
  // One read is taken off for the header. A refusal for lack of memory comes before any further
  // read, hence 0 in those cases.
  EXPECT_EQ(m.DosServices().Files().Operations(machine::FileOp::Read) - 1, c.reads);
  if (*c.message) {
    EXPECT_EQ(m.Vid().Mode(), 0x03);
    EXPECT_TRUE(m.XmsDriver().AllocatedHandles().empty()) << "nothing is left allocated";
    return;
  }
  ASSERT_EQ(m.XmsDriver().AllocatedHandles().size(), 1u);
  const auto& block = *m.XmsDriver().Block(m.XmsDriver().AllocatedHandles()[0]);
  EXPECT_EQ(block.size(), c.blockKb * 1024);
  // The block may be longer than the file, by whole-KB rounding and the padding byte of an odd
  // length, so only the file's own bytes are compared.
  EXPECT_TRUE(std::equal(file.begin(), file.end(), block.begin())) << "the whole file is in the block";
  EXPECT_EQ(offsetAfter, 128);
  EXPECT_EQ(m.Vid().Mode(), 0x13);
}

// The block is the header's file size rounded up to whole KB, and free memory must exceed it: 1025
// bytes need 2 KB, which fails with 2 KB free and passes with 3. Pieces hold up to 65534 bytes,
// and a full piece leads to another read. A last piece of 65533 is rounded up to 65534, so it too
// is followed by a read that finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadTest,
    ::testing::Values(
        UploadCase{"Size1024ExactlyFree", 1024, -1, 1, "ERRor! not enough XMS For the File", 0, {}, 0},
        UploadCase{"Size1024AsksOneKb", 1024, -1, 2, "", 1, {1024}, 1},
        UploadCase{"Size1025ExactlyFree", 1025, -1, 2, "ERRor! not enough XMS For the File", 0, {}, 0},
        UploadCase{"Size1025AsksTwoKbOddLengthRoundedUp", 1025, -1, 3, "", 2, {1026}, 1},
        UploadCase{"MultipleOf65534NeedsOneMoreRead", 2 * 65534, -1, 1024, "", 128, {65534, 65534}, 3},
        UploadCase{"LastPieceOf65533CountsAsFull", 65534 + 65533, -1, 1024, "", 128, {65534, 65534}, 3},
        UploadCase{"SmallerFileSizeEndsInTheDriversCode", 2048, 1024, 1024,
                   "ERRor! XMS routine has reported error 167", 1, {2048}, 1}),
    [](const auto& info) { return std::string(info.param.what); });

// 0x7FFFFC01 is the smallest size whose rounding up to whole KB leaves the int32_t range: adding
// 1023 gives 0x80000000. The stop comes before any allocation but after the switch to graphics
// mode.
TEST(UploadTest, AFileSizeThatOverflowsStopsWith215InMode13h) {
  testing::TempDir dir;
  dir.Write("A.FLI", testing::MakeFli({.fileSize = 0x7FFFFC01}));
  auto s = testing::RunStartUp(" a", Settings(dir));
  EXPECT_EQ(s.run.result.exitStatus, 215);
  EXPECT_EQ(s.run.M().Vid().Mode(), 0x13);
  EXPECT_EQ(s.run.M().XmsDriver().Calls(Xms::kAllocate), 0u);
}

TEST(ReadBlockTest, CachedModeMovesEvenLengthsAndAdvancesByTheCount) {
  testing::TempDir dir;
  dir.Write("A.FLI", testing::MakePatternedFli(1000));
  std::vector<int32_t> offsets;
  auto s = testing::RunStartUp(" a", Settings(dir), [&] {
    player::ReadBlock(pc::data::kHeaderBuffer, 15);
    offsets.push_back(Player.XmsOffset);
    player::ReadBlock(Player.FrameBuffer, 0);
    offsets.push_back(Player.XmsOffset);
  });
  const auto& moves = s.run.M().XmsDriver().Moves();
  ASSERT_EQ(moves.size(), 3u);  // the upload's, then the two reads
  // A count of 15 moves 16 bytes, so the destination receives one byte more than was asked for,
  // while the position advances by 15, from 128 to 143.
  EXPECT_EQ(moves[1].length, 16u);
  EXPECT_EQ(moves[1].sourceOffset, 128u);
  EXPECT_EQ(moves[1].destHandle, 0);
  // With handle 0 the driver takes the offset field as a real-mode far pointer, offset in the low
  // word and segment in the high word.
  EXPECT_EQ(moves[1].destOffset, pc::data::kHeaderBuffer.offset | (uint32_t{pc::data::kHeaderBuffer.segment} << 16));
  EXPECT_EQ(moves[2].length, 0u) << "a count of 0 still calls the driver";
  EXPECT_EQ(moves[2].sourceOffset, 143u);
  EXPECT_EQ(offsets, (std::vector<int32_t>{143, 143}));
}

TEST(ReadBlockTest, DiskModeReadsNothingForCount0AndStopsWith100OnAShortRead) {
  testing::TempDir dir;
  dir.Write("A.FLI", testing::MakePatternedFli(200));
  uint64_t bytesBefore = 0, bytesAfterZero = 0;
  auto s = testing::RunStartUp(" -D a", Settings(dir), [&] {
    bytesBefore = machine::Current().DosServices().Files().BytesRead();
    player::ReadBlock(Player.FrameBuffer, 0);
    bytesAfterZero = machine::Current().DosServices().Files().BytesRead();
    // The file has 200 bytes and the header took 128, so 72 are left and a count of 73 is one too
    // many.
    player::ReadBlock(Player.FrameBuffer, 73);
  });
  EXPECT_EQ(bytesBefore, 128u);
  EXPECT_EQ(bytesAfterZero, 128u);
  EXPECT_EQ(s.run.result.exitStatus, 100);
  EXPECT_TRUE(s.run.M().StandardOutputText().starts_with("Runtime error 100 at "));
  EXPECT_EQ(s.run.M().XmsDriver().Calls(), 0u);
}

// The bytes a run of reads of these sizes returns, through either source.
std::vector<uint8_t> ReadSequence(const std::string& tail, const testing::TempDir& dir) {
  std::vector<uint8_t> got;
  auto s = testing::RunStartUp(tail, Settings(dir), [&] {
    // The odd count 15 makes the next read start at odd file offset 159, and 0 must not shift what
    // follows. Only count bytes are copied out, so a padding byte from an even-length move never
    // enters the comparison.
    for (uint16_t count : {16, 15, 1, 0, 33, 4000, 65534 - 4000}) {
      player::ReadBlock(Player.FrameBuffer, count);
      std::vector<uint8_t> piece(count);
      machine::Current().Mem().CopyOut(Player.FrameBuffer, piece);
      got.insert(got.end(), piece.begin(), piece.end());
    }
  });
  EXPECT_EQ(s.run.result.exitStatus, 0);
  return got;
}

TEST(ReadBlockTest, BothSourcesGiveTheSameBytes) {
  testing::TempDir dir;
  const auto file = testing::MakePatternedFli(128 + 65534 + 100);
  dir.Write("A.FLI", file);
  const auto cached = ReadSequence(" a", dir);
  const auto disk = ReadSequence(" -D a", dir);
  ASSERT_EQ(cached.size(), 65599u);  // the sum of the counts, within the file
  EXPECT_EQ(cached, disk);
  EXPECT_TRUE(std::equal(cached.begin(), cached.end(), file.begin() + 128));
}

struct FailStopCase {
  const char* what;
  uint8_t function;
  // Counts from 1 for each function. The 1000-byte file uploads in one move, so move 2 is the one
  // made by ReadBlock.
  uint64_t occurrence;
  uint8_t code;
  const char* message;
  // Calls to the driver's free function: 0 when the allocation itself failed, as no handle is held
  // then.
  uint64_t frees;
};

class XmsFailStopTest : public ::testing::TestWithParam<FailStopCase> {};

TEST_P(XmsFailStopTest, ReportsTheCodeAndFreesOnlyAHeldBlock) {
  const FailStopCase& c = GetParam();
  testing::TempDir dir;
  dir.Write("A.FLI", testing::MakePatternedFli(1000));
  bool returned = false;
  auto s = testing::RunStartUp(
      " a", Settings(dir),
      [&] {
        player::ReadBlock(pc::data::kHeaderBuffer, 16);
        returned = true;
      },
      [&](machine::Machine& m) { m.XmsDriver().FailCall(c.function, c.occurrence, c.code); });
  machine::Machine& m = s.run.M();
  // Stays false in every case: the stop comes either during start-up or inside ReadBlock, which
  // then does not return.
  EXPECT_FALSE(returned);
  EXPECT_EQ(s.run.result.exitStatus, 0);
  EXPECT_EQ(m.Vid().Mode(), 0x03);
  EXPECT_EQ(m.Vid().TextRow(0), c.message);
  EXPECT_EQ(m.XmsDriver().Calls(Xms::kFree), c.frees);
  EXPECT_TRUE(m.XmsDriver().AllocatedHandles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmsFailStopTest,
    ::testing::Values(
        FailStopCase{"FailedAllocationFreesNothing", Xms::kAllocate, 1, 0xA0,
                     "ERRor! XMS routine has reported error 160", 0},
        FailStopCase{"FailedUploadMoveFreesTheBlock", Xms::kMove, 1, 0xA7,
                     "ERRor! XMS routine has reported error 167", 1},
        FailStopCase{"FailedReadMoveFreesTheBlock", Xms::kMove, 2, 0xA4,
                     "ERRor! XMS routine has reported error 164", 1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(XmsInterfaceTest, WithoutADriverNoDriverFunctionIsCalled) {
  testing::TempDir dir;
  dir.Write("A.FLI", testing::MakePatternedFli(1000));
  machine::MachineSettings settings = Settings(dir);
  settings.xmsInstalled = false;
  // Starts as true so that the check below fails if the callback never runs.
  bool useXms = true;
  auto s = testing::RunStartUp(" a", settings, [&] {
    useXms = Player.UseXms;
    // Without a driver this read comes from disk even though -D was not given, and the driver call
    // count stays 0.
    player::ReadBlock(pc::data::kHeaderBuffer, 16);
  });
  EXPECT_EQ(s.run.result.exitStatus, 0);
  EXPECT_FALSE(useXms);
  EXPECT_EQ(s.run.M().XmsDriver().Calls(), 0u);
  EXPECT_EQ(pc::Xms.driverEntry, machine::FarPtr{});
}

}  // namespace
}  // namespace fliplay
