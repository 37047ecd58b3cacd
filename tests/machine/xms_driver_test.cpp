/*
 * Checks the emulated XMS driver by calling its entry point with registers set up as a DOS program
 * would: finding it through interrupt 2Fh, allocating and freeing, moving blocks, the log of moves
 * and failures made on request. A failed call returns 0 in AX and an error code in BL. Call serves
 * the functions that need just AH and DX; a move instead takes DS:SI pointing to a record that the
 * test first writes into emulated memory. Each test has its own Machine, so handles and call
 * counts start afresh.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "machine/machine.h"
#include "machine/xms.h"

namespace fliplay {
namespace {

using machine::FarPtr;
using machine::Machine;
using machine::Regs;
using machine::Xms;

machine::MachineSettings WithXms(bool installed, uint16_t freeKb = 64) {
  machine::MachineSettings s;
  s.xmsInstalled = installed;
  s.xmsFreeKb = freeKb;
  return s;
}

// DX is the size in KB for an allocation and the handle for a free. FarCall changes the registers
// in place, and all of them are returned so the caller can look at AX, BL or DX.
Regs Call(Machine& m, uint8_t function, uint16_t dx = 0) {
  Regs r;
  r.SetAH(function);
  r.dx = dx;
  m.FarCall(m.XmsDriver().Entry(), r);
  return r;
}

TEST(XmsDriverTest, IsFoundThroughTheMultiplexInterruptOnlyWhenInstalled) {
  for (bool installed : {true, false}) {
    Machine m(WithXms(installed));
    Regs r;
    r.ax = 0x4300;
    m.Int(0x2F, r);
    EXPECT_EQ(r.AL() == 0x80, installed);
    // Cleared so that nothing from the first answer can pass for part of the second.
    r = {};
    r.ax = 0x4310;
    m.Int(0x2F, r);
    // The entry point comes back in ES:BX. Without a driver both stay zero, which is not its
    // address.
    EXPECT_EQ((FarPtr{r.bx, r.es} == m.XmsDriver().Entry()), installed);
    // Asking through the interrupt is not a call of the driver.
    EXPECT_EQ(m.XmsDriver().Calls(), 0u);
  }
}

TEST(XmsDriverTest, AllocatesAndFreesFromTheFreeMemory) {
  Machine m(WithXms(true, 100));
  EXPECT_EQ(Call(m, Xms::kQueryFree).ax, 100);
  // Of 100 KB this takes 40 and leaves 60, so 61 is refused with A0h while 60 fits exactly. With
  // nothing left even the query reports A0h, and freeing the first block gives its 40 KB back.
  const Regs a = Call(m, Xms::kAllocate, 40);
  ASSERT_EQ(a.ax, 1);
  EXPECT_NE(a.dx, 0) << "handle 0 stands for conventional memory";
  EXPECT_EQ(m.XmsDriver().Block(a.dx)->size(), 40u * 1024);
  EXPECT_EQ(Call(m, Xms::kQueryFree).ax, 60);
  Regs tooBig = Call(m, Xms::kAllocate, 61);
  EXPECT_EQ(tooBig.ax, 0);
  EXPECT_EQ(tooBig.BL(), 0xA0);
  const Regs b = Call(m, Xms::kAllocate, 60);
  ASSERT_EQ(b.ax, 1);
  Regs none = Call(m, Xms::kQueryFree);
  EXPECT_EQ(none.ax, 0);
  EXPECT_EQ(none.BL(), 0xA0);
  Regs badFree = Call(m, Xms::kFree, 0x1234);
  EXPECT_EQ(badFree.ax, 0);
  EXPECT_EQ(badFree.BL(), 0xA2);
  EXPECT_EQ(Call(m, Xms::kFree, a.dx).ax, 1);
  EXPECT_EQ(Call(m, Xms::kQueryFree).ax, 40);
  EXPECT_EQ(m.XmsDriver().AllocatedHandles(), std::vector<uint16_t>{b.dx});
  // The refused request counts as a call too.
  EXPECT_EQ(m.XmsDriver().Calls(Xms::kAllocate), 3u);
}

TEST(XmsDriverTest, ADriverThatIsNotInstalledAnswersNotImplemented) {
  Machine m(WithXms(false));
  const Regs r = Call(m, Xms::kAllocate, 1);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.BL(), 0x80);
  EXPECT_TRUE(m.XmsDriver().AllocatedHandles().empty());
  // The call is counted although it is refused with 80h.
  EXPECT_EQ(m.XmsDriver().Calls(), 1u);
}

// A move between a 1 KB block (handle 1) and conventional memory at 2000:0000, with the record
// at 1000:0000.
struct MoveCase {
  const char* what;
  uint32_t length;
  uint16_t sourceHandle;  // 1 = the block, 9 = no such handle
  uint32_t sourceOffset;
  uint16_t destHandle;
  uint32_t destOffset;
  uint8_t error;  // 0 = the move is made
};

class XmsMoveTest : public ::testing::TestWithParam<MoveCase> {};

constexpr FarPtr kRecord{0x0000, 0x1000};
constexpr uint32_t kConventional = 0x20000000;  // 2000:0000 as offset word, segment word

TEST_P(XmsMoveTest, ChecksTheRecordAsTheXmsSpecificationRequires) {
  const MoveCase& c = GetParam();
  Machine m(WithXms(true));
  // The cases name the block as handle 1, so the first allocation must return just that.
  ASSERT_EQ(Call(m, Xms::kAllocate, 1).dx, 1);
  // Conventional memory and the block hold distinct patterns, so a move shows where it went.
  for (uint32_t i = 0; i < 0x10000; ++i) m.Mem().Write8(0x20000 + i, static_cast<uint8_t>(i * 3 + 1));
  // The block is filled from conventional memory by a move of the kind checked below.
  machine::Memory& mem = m.Mem();
  // The record is 16 bytes without padding: length at 0, source handle at 4, source offset at 6,
  // destination handle at 10, destination offset at 12.
  auto record = [&](uint32_t length, uint16_t sh, uint32_t so, uint16_t dh, uint32_t dof) {
    mem.Write32(kRecord.Linear() + 0, length);
    mem.Write16(kRecord.Linear() + 4, sh);
    mem.Write32(kRecord.Linear() + 6, so);
    mem.Write16(kRecord.Linear() + 10, dh);
    mem.Write32(kRecord.Linear() + 12, dof);
  };
  auto move = [&] {
    Regs r;
    r.SetAH(Xms::kMove);
    r.ds = kRecord.segment;
    r.si = kRecord.offset;
    m.FarCall(m.XmsDriver().Entry(), r);
    return r;
  };
  record(1024, 0, kConventional + 0x100, 1, 0);
  ASSERT_EQ(move().ax, 1);
  const std::vector<uint8_t> blockBefore = *m.XmsDriver().Block(1);
  record(c.length, c.sourceHandle, c.sourceOffset, c.destHandle, c.destOffset);
  // Copied after the record is written, so the record itself does not show up as a change made by
  // the move.
  std::vector<uint8_t> memBefore(mem.All().begin(), mem.All().end());
  const Regs r = move();
  if (c.error != 0) {
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.BL(), c.error);
    EXPECT_EQ(*m.XmsDriver().Block(1), blockBefore) << "a refused move changes nothing";
    EXPECT_TRUE(std::equal(memBefore.begin(), memBefore.end(), mem.All().begin()));
    return;
  }
  ASSERT_EQ(r.ax, 1);
  // What the move should have done, worked out on copies of both spaces.
  auto space = [&](uint16_t handle, std::vector<uint8_t>& conv, std::vector<uint8_t>& block) -> uint8_t* {
    return handle == 0 ? conv.data() : block.data();
  };
  auto at = [](uint16_t handle, uint32_t offset) -> std::size_t {
    // For handle 0 the offset is a segment and an offset word: 20000014h is 2000h * 16 + 14h =
    // 20014h. For a block it is a plain byte offset.
    return handle == 0 ? (offset >> 16) * 16 + (offset & 0xFFFF) : offset;
  };
  std::vector<uint8_t> block = blockBefore;
  // When both handles are the same, source and destination lie in one copy. memmove gives the
  // result of reading the whole source first, which the driver must match for the allowed overlap
  // of 10 to 20.
  std::memmove(space(c.destHandle, memBefore, block) + at(c.destHandle, c.destOffset),
               space(c.sourceHandle, memBefore, block) + at(c.sourceHandle, c.sourceOffset), c.length);
  EXPECT_EQ(*m.XmsDriver().Block(1), block);
  EXPECT_TRUE(std::equal(memBefore.begin(), memBefore.end(), mem.All().begin()));
}

// The block ends at 1024: offset 1026 is itself past it (A4h), while 1022 plus 4 bytes runs over
// (A7h). FFFFFFFEh plus 4 would wrap to 2 in 32 bits and seem to fit. FFFF:0000 lies 16 bytes
// below 1 MB, so 20h bytes run past it, and FFFF:FFFF starts above it. Moving 10 bytes from 20 to
// 10 only touches the source, so it is no overlap.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmsMoveTest,
    ::testing::Values(
        MoveCase{"block to conventional", 512, 1, 0, 0, kConventional, 0},
        MoveCase{"conventional to block, to its last byte", 2, 0, kConventional, 1, 1022, 0},
        MoveCase{"length 0 at the block's end", 0, 1, 1024, 0, kConventional, 0},
        MoveCase{"odd length", 3, 1, 0, 0, kConventional, 0xA7},
        MoveCase{"no such source handle", 2, 9, 0, 0, kConventional, 0xA3},
        MoveCase{"source offset past the block", 2, 1, 1026, 0, kConventional, 0xA4},
        MoveCase{"source runs past the block", 4, 1, 1022, 0, kConventional, 0xA7},
        MoveCase{"source offset near 2^32 cannot wrap", 4, 1, 0xFFFFFFFE, 0, kConventional, 0xA4},
        MoveCase{"no such destination handle", 2, 0, kConventional, 9, 0, 0xA5},
        MoveCase{"destination offset past the block", 2, 0, kConventional, 1, 2000, 0xA6},
        MoveCase{"destination runs past the block", 1024, 0, kConventional, 1, 2, 0xA7},
        MoveCase{"conventional address above 1 MB", 2, 1, 0, 0, 0xFFFFFFFF, 0xA6},
        MoveCase{"conventional run past 1 MB", 0x20, 1, 0, 0, 0xFFFF0000, 0xA7},
        MoveCase{"overlap, source below destination", 100, 1, 10, 1, 20, 0},
        MoveCase{"overlap, source above destination", 100, 1, 20, 1, 10, 0xA8},
        MoveCase{"overlap in conventional memory, source above", 100, 0, kConventional + 20, 0, kConventional, 0xA8},
        MoveCase{"adjacent, source above", 10, 1, 20, 1, 10, 0}),
    [](const auto& info) {
      // GoogleTest allows just letters, digits and underscores in these names. The cast is needed
      // because isalnum is undefined for negative char values.
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// A long run makes millions of moves; the log keeps the first ones and counts the rest, and
// every move is still made.
TEST(XmsDriverTest, TheMoveLogKeepsItsFirstMovesAndCountsTheRest) {
  machine::MachineSettings settings = WithXms(true);
  settings.history.xmsMoves = 2;
  Machine m(settings);
  ASSERT_EQ(Call(m, Xms::kAllocate, 1).dx, 1);
  machine::Memory& mem = m.Mem();
  for (uint32_t length : {2u, 4u, 6u, 8u}) {
    // The mark at offset n lies just past a move of n bytes, so only the next longer move carries
    // it. The 6 reaches the block with the fourth move, of 8 bytes, which the log no longer keeps;
    // the check of byte 6 below rests on this.
    mem.Write8(0x20000 + length, static_cast<uint8_t>(length));
    mem.Write32(kRecord.Linear() + 0, length);
    mem.Write16(kRecord.Linear() + 4, 0);
    mem.Write32(kRecord.Linear() + 6, kConventional);
    mem.Write16(kRecord.Linear() + 10, 1);
    mem.Write32(kRecord.Linear() + 12, 0);
    Regs r;
    r.SetAH(Xms::kMove);
    r.ds = kRecord.segment;
    r.si = kRecord.offset;
    m.FarCall(m.XmsDriver().Entry(), r);
    ASSERT_EQ(r.ax, 1);
  }
  ASSERT_EQ(m.XmsDriver().Moves().size(), 2u);
  EXPECT_EQ(m.XmsDriver().Moves()[0].length, 2u);
  EXPECT_EQ(m.XmsDriver().Moves()[1].length, 4u);
  EXPECT_EQ(m.XmsDriver().MovesNotKept(), 2u);
  EXPECT_EQ((*m.XmsDriver().Block(1))[6], 6) << "a move that is not logged is made";
  EXPECT_EQ(m.XmsDriver().Calls(Xms::kMove), 4u);
}

TEST(XmsDriverTest, FailsTheChosenCallWithTheChosenCode) {
  Machine m(WithXms(true));
  // Calls of the function are counted from 1: the second one fails, and the third works again as
  // if nothing had happened.
  m.XmsDriver().FailCall(Xms::kQueryFree, 2, 0xA7);
  EXPECT_EQ(Call(m, Xms::kQueryFree).ax, 64);
  const Regs second = Call(m, Xms::kQueryFree);
  EXPECT_EQ(second.ax, 0);
  EXPECT_EQ(second.BL(), 0xA7);
  EXPECT_EQ(Call(m, Xms::kQueryFree).ax, 64);
}

}  // namespace
}  // namespace fliplay
