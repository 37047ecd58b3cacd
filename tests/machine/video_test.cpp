/*
 * Checks the emulated VGA adapter: setting mode 13h, the default palette, the DAC ports and BIOS
 * function 1Bh, and then pc::VideoModeSupported, which asks that function. Most tests give
 * testing::RunBody a body to run as a program, with machine settings and sometimes a hook that
 * prepares the machine beforehand, and then look at the machine afterwards. Bodies hand their
 * results out through captured variables or, in the DAC cases, through the shared ReadBack vector.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "machine/cpu.h"
#include "machine/video.h"
#include "pc/data_segment.h"
#include "pc/display.h"
#include "program_harness.h"

namespace fliplay {
namespace {

using machine::FarPtr;
using machine::Video;
namespace cpu = machine::cpu;

// Function 1Bh still answers with this setting, but the bit of mode 13h is clear in its table. The
// next helper takes away the function itself.
machine::MachineSettings WithoutMode13h() {
  machine::MachineSettings s;
  s.adapterReportsMode13h = false;
  return s;
}
machine::MachineSettings WithoutFunction1Bh() {
  machine::MachineSettings s;
  s.adapterHasFunction1Bh = false;
  return s;
}

TEST(VideoMode13h, ClearsTheWindowAndLoadsTheDefaultPalette) {
  auto run = testing::RunBody(
      [] { pc::SetVideoMode(0x0013); },
      {},
      [](machine::Machine& m) {
        // Memory and palette are dirtied first, or a mode set that did nothing could pass. The 768
        // DAC writes are 256 entries of three components.
        m.Mem().Fill(FarPtr{0, 0xA000}, 0xAB, 0x10000);
        m.Io().Write(machine::board::kDacWriteIndexPort, 0);
        for (int i = 0; i < 768; ++i) m.Io().Write(machine::board::kDacDataPort, 0x2A);
      });
  ASSERT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.M().Vid().Mode(), 0x13);
  const uint8_t* window = run.M().Mem().Segment(0xA000);
  // The visible 320 by 200 picture takes 64000 of these 65536 bytes.
  EXPECT_EQ(std::count(window, window + 0x10000, 0), 0x10000) << "the whole 64 KB window, hidden part too";
  EXPECT_EQ(run.M().Vid().Dac(), Video::DefaultPalette());
}

TEST(VideoMode13h, Bit7OfTheModeKeepsVideoMemory) {
  // 93h is mode 13h with bit 7 set. The flag is not part of the mode reported, and the palette is
  // loaded all the same; only the clearing is left out.
  auto run = testing::RunBody([] { pc::SetVideoMode(0x0093); }, {},
                              [](machine::Machine& m) { m.Mem().Fill(FarPtr{0, 0xA000}, 0xAB, 0x10000); });
  EXPECT_EQ(run.M().Vid().Mode(), 0x13);
  EXPECT_EQ(run.M().Mem().Read8(FarPtr{12345, 0xA000}), 0xAB);
  EXPECT_EQ(run.M().Vid().Dac(), Video::DefaultPalette());
}

// Landmarks of the VGA BIOS default palette: the CGA colours with brown, the grey ramp, the
// corners of the first hue ring, the darker rings and the black tail.
TEST(VideoMode13h, DefaultPaletteHasTheVgaLayout) {
  struct Entry {
    int index;
    Video::Palette::value_type rgb;
  };
  // Components run from 0 to 63. Each hue ring has 24 entries with its corners four apart: blue at
  // 32, magenta 36, red 40, yellow 44, green 48, cyan 52. Three rings make 72 entries, so the
  // darker groups start at 104 and 176, and the black tail at 248.
  const Entry landmarks[] = {
      {0, {0, 0, 0}},     {1, {0, 0, 42}},    {6, {42, 21, 0}},   {7, {42, 42, 42}},  {8, {21, 21, 21}},
      {12, {63, 21, 21}}, {15, {63, 63, 63}}, {16, {0, 0, 0}},    {23, {24, 24, 24}}, {31, {63, 63, 63}},
      {32, {0, 0, 63}},   {33, {16, 0, 63}},  {36, {63, 0, 63}},  {40, {63, 0, 0}},   {44, {63, 63, 0}},
      {48, {0, 63, 0}},   {52, {0, 63, 63}},  {55, {0, 16, 63}},  {56, {31, 31, 63}}, {80, {45, 45, 63}},
      {104, {0, 0, 28}},  {128, {14, 14, 28}}, {176, {0, 0, 16}}, {247, {11, 12, 16}}, {248, {0, 0, 0}},
      {255, {0, 0, 0}},
  };
  const Video::Palette& p = Video::DefaultPalette();
  for (const Entry& e : landmarks) EXPECT_EQ(p[e.index], e.rgb) << "entry " << e.index;
}

// The DAC through its ports, one program of port accesses per case.
struct DacCase {
  const char* name;
  // Runs inside the program, after mode 13h is set.
  std::function<void()> ports;
  std::vector<std::pair<int, Video::Palette::value_type>> entries;  // expected afterwards
  std::vector<uint8_t> readBack;                                    // bytes the program read, in order
};

// GoogleTest finds this by argument type and prints the case's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const DacCase& c, std::ostream* os) { *os << c.name; }

// Shared by the file because the port lambdas below capture nothing and have no other place to
// leave what they read. Each case must clear it before its run.
std::vector<uint8_t> ReadBack;

class DacPortTest : public ::testing::TestWithParam<DacCase> {};

TEST_P(DacPortTest, LoadsEntries) {
  const DacCase& c = GetParam();
  ReadBack.clear();
  auto run = testing::RunBody([&] {
    pc::SetVideoMode(0x13);
    c.ports();
  });
  ASSERT_EQ(run.result.exitStatus, 0);
  // Setting the mode has loaded the default palette, so each entry the case does not list must
  // still hold its default. This way a write that strays to another entry is seen too.
  Video::Palette expected = Video::DefaultPalette();
  for (const auto& [index, rgb] : c.entries) expected[index] = rgb;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(run.M().Vid().Dac()[i], expected[i]) << "entry " << i;
  EXPECT_EQ(ReadBack, c.readBack);
}

void Bytes(uint16_t port, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) cpu::Out(port, b);
}
// Only for use inside a body: the port read names no machine and acts on the one that is running.
void Read(uint16_t port, int count) {
  for (int i = 0; i < count; ++i) ReadBack.push_back(cpu::In(port));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DacPortTest,
    ::testing::Values(
        DacCase{"IndexAdvancesAndWrapsAfter255",
                [] {
                  // Nine bytes fill three entries, 254, 255 and then 0, so the index reads back as
                  // 1.
                  cpu::Out(0x3C8, 254);
                  Bytes(0x3C9, {1, 2, 3, 4, 5, 6, 7, 8, 9});
                  Read(0x3C8, 1);
                },
                {{254, {1, 2, 3}}, {255, {4, 5, 6}}, {0, {7, 8, 9}}},
                {1}},
        DacCase{"ComponentsKeepSixBits",
                [] {
                  cpu::Out(0x3C8, 9);
                  // Only the low six bits count: FFh becomes 63, 40h becomes 0 and 3Fh stays 63.
                  Bytes(0x3C9, {0xFF, 0x40, 0x3F});
                },
                {{9, {63, 0, 63}}},
                {}},
        DacCase{"IndexWriteRestartsAtRed",
                [] {
                  cpu::Out(0x3C8, 5);
                  // Two components without the third change nothing: entry 5 is not listed below,
                  // so it must keep its default. The new index also drops them, or 3 would be
                  // taken as the blue of entry 5.
                  Bytes(0x3C9, {1, 2});
                  cpu::Out(0x3C8, 6);
                  Bytes(0x3C9, {3, 4, 5});
                },
                {{6, {3, 4, 5}}},
                {}},
        DacCase{"BlockWriteIsByteWrites",
                [] {
                  // Seven bytes are two whole entries and the red of entry 1. The single writes
                  // after the block must carry on with its green and blue.
                  const uint8_t block[] = {10, 11, 12, 13, 14, 15, 16};
                  cpu::Out(0x3C8, 255);
                  cpu::OutBlock(0x3C9, block, sizeof block);
                  Bytes(0x3C9, {17, 18});
                },
                {{255, {10, 11, 12}}, {0, {13, 14, 15}}, {1, {16, 17, 18}}},
                {}},
        DacCase{"ReadBackAdvancesAndWraps",
                [] {
                  cpu::Out(0x3C8, 0);
                  Bytes(0x3C9, {20, 21, 22});
                  // Writing 3C7h sets the index for reading; reading that port gives the DAC
                  // state, 3 in read mode. Six data reads then return entry 255, black by default,
                  // and wrap to entry 0.
                  cpu::Out(0x3C7, 255);
                  Read(0x3C7, 1);
                  Read(0x3C9, 6);
                },
                {{0, {20, 21, 22}}},
                {3, 0, 0, 0, 20, 21, 22}}),
    [](const auto& info) { return std::string(info.param.name); });

// Function 1Bh: the state buffer and its pointer to the static functionality table.
struct StateCase {
  const char* name;
  machine::MachineSettings settings;
  bool answers;
  // Expected byte 2 of the table, one bit for each mode from 10h: 0Fh has 10h to 13h, 07h lacks
  // 13h. Not looked at when answers is false.
  uint8_t modeByte2;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StateBufferTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateBufferTest, FillsTheBufferOrLeavesIt) {
  const StateCase& c = GetParam();
  // The offset comes first in a FarPtr, so this is 3000:0100.
  constexpr FarPtr kBuffer{0x0100, 0x3000};
  machine::Regs out;
  auto run = testing::RunBody(
      [&] {
        pc::SetVideoMode(0x13);
        // A known filler shows later whether the call wrote to the buffer at all.
        cpu::Mem().Fill(kBuffer, 0xCC, 64);
        machine::Regs r;
        r.ax = 0x1B00;
        r.es = kBuffer.segment;
        r.di = kBuffer.offset;
        cpu::Int(0x10, r);
        // r ends with the body, so the registers are copied out for the checks after the run.
        out = r;
      },
      c.settings);
  const machine::Memory& mem = run.M().Mem();
  if (!c.answers) {
    // AX went in as 1B00h, so AL still being 0 means the function gave no answer; a supported call
    // puts 1Bh there.
    EXPECT_EQ(out.AL(), 0x00);
    for (uint16_t i = 0; i < 64; ++i) EXPECT_EQ(mem.Read8(kBuffer.Plus(i)), 0xCC) << "byte " << i;
    return;
  }
  EXPECT_EQ(out.AL(), 0x1B);
  const FarPtr table = mem.ReadFar(kBuffer.Linear());
  EXPECT_EQ(table, Video::kFunctionalityTable);
  EXPECT_EQ(table.segment, 0xF000) << "the table is in the ROM";
  // The first two bytes cover modes 0 to 0Fh: FFh is modes 0 to 7, and the top three bits of E0h
  // are 0Dh, 0Eh and 0Fh.
  EXPECT_EQ(mem.Read8(table), 0xFF);
  EXPECT_EQ(mem.Read8(table.Plus(1)), 0xE0);
  EXPECT_EQ(mem.Read8(table.Plus(2)), c.modeByte2);
  EXPECT_EQ(mem.Read8(kBuffer.Plus(4)), 0x13) << "the current mode";
  EXPECT_EQ(mem.Read16(kBuffer.Plus(0x27)), 256) << "colours";
}

INSTANTIATE_TEST_SUITE_P(Cases, StateBufferTest,
                         ::testing::Values(StateCase{"Vga", {}, true, 0x0F},
                                           StateCase{"WithoutMode13h", WithoutMode13h(), true, 0x07},
                                           StateCase{"WithoutFunction1Bh", WithoutFunction1Bh(), false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// VideoModeSupported against a table whose bits are written straight into the ROM.
struct SupportCase {
  std::array<uint8_t, 3> table;
  uint16_t mode;
  bool supported;
};

class VideoModeSupportedTest : public ::testing::TestWithParam<SupportCase> {};

TEST_P(VideoModeSupportedTest, ReadsTheModeBit) {
  const SupportCase& c = GetParam();
  // Starts as the wrong answer, so a body that never gets to the call fails the test.
  bool answer = !c.supported;
  testing::RunBody([&] { answer = pc::VideoModeSupported(c.mode); }, {},
                   [&](machine::Machine& m) {
                     // The hook writes the three mode bytes before the program starts, replacing
                     // what the adapter's settings put there.
                     for (uint16_t i = 0; i < 3; ++i) m.Mem().Write8(Video::kFunctionalityTable.Plus(i), c.table[i]);
                   });
  EXPECT_EQ(answer, c.supported);
}

// Mode n is bit n % 8 of byte n / 8: mode 19 is bit 3 of byte 2, so 08h alone allows it and F7h
// alone forbids it. Modes above 19 are refused even with all bits set, and 8013h must not be cut
// down to 13h.
INSTANTIATE_TEST_SUITE_P(Cases, VideoModeSupportedTest,
                         ::testing::Values(SupportCase{{0xFF, 0xFF, 0xFF}, 20, false},
                                           SupportCase{{0xFF, 0xFF, 0xFF}, 0xFFFF, false},
                                           SupportCase{{0xFF, 0xFF, 0xFF}, 0x8013, false},
                                           SupportCase{{0x00, 0x00, 0x08}, 19, true},
                                           SupportCase{{0xFF, 0xFF, 0xF7}, 19, false},
                                           SupportCase{{0x00, 0x01, 0x00}, 8, true},
                                           SupportCase{{0xFF, 0xFE, 0xFF}, 8, false},
                                           SupportCase{{0x01, 0x00, 0x00}, 0, true},
                                           SupportCase{{0xFE, 0xFF, 0xFF}, 0, false},
                                           SupportCase{{0x00, 0x80, 0x00}, 15, true},
                                           SupportCase{{0x00, 0x00, 0x01}, 16, true},
                                           SupportCase{{0xFF, 0xFF, 0xFE}, 16, false},
                                           SupportCase{{0x00, 0x00, 0x04}, 18, true}));

// Asks about mode 13h with the table as the adapter fills it, not with bits written by the test.
TEST(VideoModeSupported, FollowsTheAdapterSettings) {
  struct Case {
    machine::MachineSettings settings;
    bool supported;
  };
  const Case cases[] = {{{}, true}, {WithoutMode13h(), false}};
  for (const Case& c : cases) {
    bool answer = !c.supported;
    testing::RunBody([&] { answer = pc::VideoModeSupported(0x13); }, c.settings);
    EXPECT_EQ(answer, c.supported);
  }
}

// Without function 1Bh the buffer keeps what it held; here that is a pointer to a table that
// would say yes to every mode, which must not be followed.
TEST(VideoModeSupported, WithoutFunction1BhReadsNoTable) {
  constexpr FarPtr kAllModes{0x0000, 0x3000};
  bool answer = true;
  testing::RunBody(
      [&] {
        cpu::Mem().Fill(kAllModes, 0xFF, 16);
        // Puts the pointer where function 1Bh would store the address of its table. With answer
        // starting as true, only a real refusal makes the test pass.
        cpu::Mem().WriteFar(pc::data::kVideoStateBuffer.Linear(), kAllModes);
        answer = pc::VideoModeSupported(0x13);
      },
      WithoutFunction1Bh());
  EXPECT_FALSE(answer);
}

}  // namespace
}  // namespace fliplay
