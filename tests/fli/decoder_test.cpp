#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "fli/decoder.h"
#include "fli_writer.h"
#include "machine/cpu.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "pc/display.h"
#include "program_harness.h"

namespace fliplay {
namespace fli {
void PrintTo(StorePath path, std::ostream* os) { *os << (path == StorePath::Masked ? "masked" : "generic"); }
}  // namespace fli
namespace {

using machine::FarPtr;
using machine::Video;
using tools::Bytes;
namespace cpu = machine::cpu;

constexpr FarPtr kData{0x0000, 0x3000};  // where the tests put a frame's chunk data

// Every test of the decoder runs on both of its store paths: the generic one, and the masked one
// where the processor has it (skipped elsewhere).
constexpr fli::StorePath kStorePaths[] = {fli::StorePath::Generic, fli::StorePath::Masked};
std::string PathName(fli::StorePath path) { return path == fli::StorePath::Masked ? "Masked" : "Generic"; }

// Puts the decoder on a test's path, and back on the one it was on after the test.
template <class Param>
class OnStorePath : public ::testing::TestWithParam<Param> {
 protected:
  void Use(fli::StorePath path) {
    if (path == fli::StorePath::Masked && !fli::HasMaskedStores()) GTEST_SKIP() << "no byte-masked stores here";
    fli::UseStorePath(path);
    ASSERT_EQ(fli::CurrentStorePath(), path);
  }
  void TearDown() override { fli::UseStorePath(before_); }

 private:
  fli::StorePath before_ = fli::CurrentStorePath();
};

// A table of cases, each on both paths.
template <class Case>
class CaseOnStorePath : public OnStorePath<std::tuple<fli::StorePath, Case>> {
 protected:
  void SetUp() override { this->Use(std::get<0>(this->GetParam())); }
  const Case& TheCase() const { return std::get<1>(this->GetParam()); }
};
template <class Info>
std::string CaseOnPathName(const Info& info) {
  return PathName(std::get<0>(info.param)) + "_" + std::string(std::get<1>(info.param).name);
}

// A single test on both paths.
class DecodeChunks : public OnStorePath<fli::StorePath> {
 protected:
  void SetUp() override { Use(GetParam()); }
};
constexpr uint16_t kMarkerOffset = 65000;
constexpr uint8_t kMarkerValue = 0xEE;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Repeat(std::size_t count, uint8_t value) { return Bytes(count, value); }
Bytes Sequence(std::size_t count, uint8_t first) {
  Bytes out(count);
  std::iota(out.begin(), out.end(), first);
  return out;
}
// A chunk of exactly its header and payload.
Bytes Exact(uint16_t type, const Bytes& payload) { return tools::Chunk(type, payload, false); }

// An FLI_LC chunk that writes kMarkerValue at offset 65000 of the window (line 203, column 40):
// when it shows, the chunks before it were read to their exact ends.
Bytes Marker() {
  return Exact(tools::kLcType, {203, 0, 1, 0,  // L = 203, N = 1
                                1, 40, 0xFF, kMarkerValue});  // 1 packet: skip 40, fill 1
}

struct PixelRun {
  uint32_t offset;
  Bytes bytes;  // offsets past 65535 wrap
};
struct DacEntry {
  int entry;
  tools::Rgb rgb;
};

struct ChunkCase {
  std::string name;
  Bytes data;
  uint16_t chunkCount;     // passed to the decoder; the marker is one of them when it is appended
  bool appendMarker = true;
  bool markerShows = true;
  std::vector<PixelRun> pixels = {};
  std::vector<DacEntry> dac = {};
  uint8_t screenBefore = 0x11;  // the whole window before the frame
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

// The state a case leaves: the window and the DAC.
struct Screen {
  std::vector<uint8_t> window;
  Video::Palette dac;
};

Screen Expected(const ChunkCase& c) {
  Screen s{std::vector<uint8_t>(0x10000, c.screenBefore), Video::DefaultPalette()};
  for (const PixelRun& run : c.pixels) {
    for (std::size_t i = 0; i < run.bytes.size(); ++i) s.window[(run.offset + i) & 0xFFFF] = run.bytes[i];
  }
  for (const DacEntry& d : c.dac) s.dac[d.entry] = d.rgb;
  if (c.markerShows) s.window[kMarkerOffset] = kMarkerValue;
  return s;
}

::testing::AssertionResult SameWindow(const std::vector<uint8_t>& expected, const uint8_t* window) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != window[i]) {
      return ::testing::AssertionFailure() << "offset " << i << " is " << int(window[i]) << ", expected "
                                           << int(expected[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

class ChunkCaseTest : public CaseOnStorePath<ChunkCase> {};

TEST_P(ChunkCaseTest, AppliesPixelsAndPalette) {
  const ChunkCase& c = TheCase();
  const Bytes data = c.appendMarker ? Cat({c.data, Marker()}) : c.data;
  ASSERT_LE(data.size(), 65534u);
  auto run = testing::RunBody([&] {
    pc::SetVideoMode(0x13);
    cpu::Mem().Fill(FarPtr{0, 0xA000}, c.screenBefore, 0x10000);
    cpu::Mem().CopyIn(kData, data);
    fli::DecodeChunks(kData, static_cast<uint16_t>(data.size()), c.chunkCount);
  });
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.fault;
  const Screen expected = Expected(c);
  EXPECT_TRUE(SameWindow(expected.window, run.M().Mem().Segment(0xA000)));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(run.M().Vid().Dac()[i], expected.dac[i]) << "DAC entry " << i;
}

// Entry i of a test palette.
tools::Rgb TestRgb(int i) { return {uint8_t(i % 64), uint8_t((i / 4) % 64), uint8_t(63 - i % 64)}; }
Bytes TestRgbBytes(int first, int count) {
  Bytes out;
  for (int i = first; i < first + count; ++i) {
    const tools::Rgb rgb = TestRgb(i & 0xFF);
    out.insert(out.end(), rgb.begin(), rgb.end());
  }
  return out;
}
std::vector<DacEntry> TestEntries(int first, int count) {
  std::vector<DacEntry> out;
  for (int i = first; i < first + count; ++i) out.push_back({i & 0xFF, TestRgb(i & 0xFF)});
  return out;
}

std::vector<DacEntry> Cat2(std::vector<DacEntry> a, const std::vector<DacEntry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// 200 BRUN lines: `lines` as given from line 0, the rest without packets.
Bytes BrunLines(std::vector<Bytes> lines) {
  Bytes out;
  for (const Bytes& l : lines) out.insert(out.end(), l.begin(), l.end());
  out.resize(out.size() + (200 - lines.size()), 0);
  return out;
}

std::vector<ChunkCase> Cases() {
  using tools::kBlackType, tools::kBrunType, tools::kColorType, tools::kCopyType, tools::kLcType;
  const Bytes lcOnePixelAt0 = Exact(kLcType, {0, 0, 1, 0, 1, 0, 0xFF, 0x42});  // offset 0 = 42h
  const Bytes oddColor = Cat({{1, 0, 7, 1}, TestRgbBytes(7, 1)});             // 7 bytes: entry 7
  const Bytes oddLc = {0, 0, 2, 0, 1, 3, 0xFF, 9, 0};  // 9 bytes: offset 3 = 9, a line without packets
  const Bytes brun128 = Sequence(128, 100);
  std::vector<ChunkCase> cases = {
      {"ChunkCountZero", lcOnePixelAt0, 0, true, false},
      {"ColorWithoutPackets", Exact(kColorType, {0, 0}), 2},
      {"ColorCountZeroLoads256", Exact(kColorType, Cat({{1, 0, 0, 0}, TestRgbBytes(0, 256)})), 2, true, true, {},
       TestEntries(0, 256)},
      {"ColorPacketWrapsPast255", Exact(kColorType, Cat({{1, 0, 250, 10}, TestRgbBytes(250, 10)})), 2, true, true,
       {}, TestEntries(250, 10)},
      {"ColorSkipsCountFromThePreviousPacket",
       Exact(kColorType, Cat({{2, 0, 2, 3}, TestRgbBytes(2, 3), {1, 1}, TestRgbBytes(6, 1)})), 2, true, true, {},
       Cat2(TestEntries(2, 3), TestEntries(6, 1))},
      {"ColorSkipsWrapPast255",
       Exact(kColorType, Cat({{2, 0, 200, 50}, TestRgbBytes(200, 50), {10, 1}, TestRgbBytes(4, 1)})), 2, true,
       true, {}, Cat2(TestEntries(200, 50), TestEntries(4, 1))},
      {"LcWithoutLines", Exact(kLcType, {5, 0, 0, 0}), 2},
      {"LcLineWithoutPacketsStaysAndTheNextIsARowOn",
       Exact(kLcType, {10, 0, 2, 0,  // L = 10, N = 2
                       0,            // line 10: no packets
                       1, 5, 2, 0xA1, 0xA2}),  // line 11: skip 5, 2 literal bytes
       2, true, true, {{11 * 320 + 5, {0xA1, 0xA2}}}},
      {"LcSizeZeroWritesNothingSizeMinusOneOnePixel",
       Exact(kLcType, {0, 0, 1, 0, 2,  // L = 0, N = 1, 2 packets
                       3, 0,           // skip 3, size 0
                       4, 0xFF, 9}),   // skip 4, fill 1 with 9
       2, true, true, {{7, {9}}}},
      {"LcPacketsFollowOneAnother",
       Exact(kLcType, {1, 0, 1, 0, 2,           // L = 1, N = 1, 2 packets
                       3, 2, 0xB1, 0xB2,        // skip 3, 2 literal bytes
                       0, 0xFD, 0xB3}),         // skip 0, fill 3
       2, true, true, {{323, {0xB1, 0xB2, 0xB3, 0xB3, 0xB3}}}},
      {"LcRunFromLine199RunsIntoTheHiddenWindow",
       Exact(kLcType, Cat({{199, 0, 1, 0, 2,  // L = 199, N = 1, 2 packets
                            250, 0x80, 7,     // skip 250, fill 128
                            0, 3},            // 3 literal bytes
                           {1, 2, 3}})),
       2, true, true, {{199 * 320 + 250, Cat({Repeat(128, 7), {1, 2, 3}})}}},
      {"LcRunWrapsAtTheEndOfTheWindow",
       Exact(kLcType, {204, 0, 1, 0, 1,     // L = 204 (offset 65280), N = 1, 1 packet
                       200, 0x9C, 5}),      // skip 200, fill 100: 65480 to 65535, then 0 to 43
       2, true, true, {{65480, Repeat(100, 5)}}},
      {"LcLineStartWrapsModulo65536",
       Exact(kLcType, {0x9A, 0x01, 1, 0, 1,  // L = 410: 131200 mod 65536 = 128
                       2, 0xFF, 6}),
       2, true, true, {{130, {6}}}},
      {"BrunLinesSizesZeroAndMinus128",
       Exact(kBrunType, BrunLines({{2, 3, 4, 0xFE, 8, 9},                 // line 0: fill 3, 2 literal
                                   {0},                                    // line 1: no packets
                                   Cat({{2, 0, 1, 0x80}, brun128})})),    // line 2: size 0, 128 literal
       2, true, true, {{0, {4, 4, 4, 8, 9}}, {640, brun128}}},
      {"BrunLineRunsPastItsRow",
       Exact(kBrunType, Cat({Repeat(199, 0), {3, 127, 6, 127, 6, 127, 6}})),  // line 199: 381 pixels
       2, true, true, {{199 * 320, Repeat(381, 6)}}},
      {"BlackClearsThePictureOnly", Exact(kBlackType, {}), 2, true, true, {{0, Repeat(64000, 0)}}},
      {"BlackThenLcLeavesOtherLinesBlack",
       Cat({Exact(kBlackType, {}), Exact(kLcType, {100, 0, 1, 0, 1, 0, 0x9C, 3})}), 3, true, true,
       {{0, Repeat(64000, 0)}, {32000, Repeat(100, 3)}}},
      {"CopyWholePicture", Exact(kCopyType, Sequence(64000, 1)), 2, true, true, {{0, Sequence(64000, 1)}}},
      {"UnknownTypeSkippedBySize", Exact(7, {0xFF, 0xFF, 0xFF, 0xFF}), 2},
      {"UnknownTypeOfHeaderOnly", Exact(7, {}), 2},
      {"UnknownTypeSizeBelowSixStops", Cat({lcOnePixelAt0, tools::ChunkWithSize(7, 5, {})}), 3, true, false,
       {{0, {0x42}}}},
      {"UnknownTypeLargerThanTheDataStops", Cat({lcOnePixelAt0, tools::ChunkWithSize(7, 1000, {})}), 3, true,
       false, {{0, {0x42}}}},
      {"KnownTypeReadByItsPayloadWhateverItsSize",
       Cat({tools::ChunkWithSize(kLcType, 0, Bytes{0, 0, 1, 0, 1, 0, 0xFF, 0x42}),
            tools::ChunkWithSize(kColorType, 100000, oddColor)}),
       3, true, true, {{0, {0x42}}}, TestEntries(7, 1)},
      {"PaddedOddColorThenLc", tools::Chunk(kColorType, oddColor), 2, true, true, {}, TestEntries(7, 1)},
      {"PaddedOddLcThenLc", tools::Chunk(kLcType, oddLc), 2, true, true, {{3, {9}}}},
      {"OddColorUnpaddedThenLc", Exact(kColorType, oddColor), 2, true, true, {}, TestEntries(7, 1)},
      {"OddColorSizeTwoOverIsNotPadding", tools::ChunkWithSize(kColorType, 6 + 7 + 3, oddColor), 2, true, true, {},
       TestEntries(7, 1)},
      {"EvenColorSizeOneOverIsNotPadding", tools::ChunkWithSize(kColorType, 6 + 2 + 1, Bytes{0, 0}), 2},
      {"PaddingAtTheEndOfTheData", tools::Chunk(kColorType, oddColor), 1, false, false, {}, TestEntries(7, 1)},
      {"LcPastTheDataKeepsWhatCameBefore",
       Exact(kLcType, {0, 0, 2, 0,             // L = 0, N = 2
                       1, 0, 0xFE, 5,           // line 0: fill 2
                       1, 0, 4, 0xC1, 0xC2}),   // line 1: 4 literal bytes, 2 in the data
       1, false, false, {{0, {5, 5}}}},
      {"ColorPastTheDataKeepsEarlierPackets",
       Exact(kColorType, Cat({{2, 0, 0, 2}, TestRgbBytes(0, 2), {0, 3}, TestRgbBytes(2, 2)})), 1, false, false, {},
       TestEntries(0, 2)},
      {"CopyPastTheDataIsDropped", Cat({lcOnePixelAt0, Exact(kCopyType, Sequence(63999, 1))}), 2, false, false,
       {{0, {0x42}}}},
      {"HeaderPastTheData", Cat({lcOnePixelAt0, {6, 0, 0}}), 2, false, false, {{0, {0x42}}}},
      {"MoreChunksThanTheData", lcOnePixelAt0, 50, false, false, {{0, {0x42}}}},
  };
  // A line of 128 packets or more (its count is unsigned), each packet skip 1 and one pixel,
  // filled or copied in turn. Near the end of the data the line is read packet by packet; with a
  // long chunk behind it, as a whole.
  for (int packets : {128, 255}) {
    Bytes payload = {0, 0, 1, 0, static_cast<uint8_t>(packets)};  // L = 0, N = 1, K packets
    std::vector<PixelRun> pixels;
    for (int i = 0; i < packets; ++i) {
      const auto value = static_cast<uint8_t>(i);
      payload.insert(payload.end(), {1, static_cast<uint8_t>(i % 2 ? 0xFF : 1), value});
      pixels.push_back({static_cast<uint32_t>(2 * i + 1), {value}});
    }
    const std::string name = "LcLineOf" + std::to_string(packets) + "Packets";
    cases.push_back({name, Exact(kLcType, payload), 2, true, true, pixels});
    cases.push_back({name + "BeforeLongData", Cat({Exact(kLcType, payload), Exact(7, Repeat(40000, 0))}), 3, true, true,
                     pixels});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, ChunkCaseTest, ::testing::Combine(::testing::ValuesIn(kStorePaths), ::testing::ValuesIn(Cases())),
                         [](const auto& info) { return CaseOnPathName(info); });

// The whole frame runs with interrupts masked, and they are unmasked at its end whatever their
// state when it began.
TEST_P(DecodeChunks, MasksInterruptsForTheWholeFrame) {
  std::vector<bool> enabledAtPaletteWrites;
  bool enabledAfter = false;
  const Bytes data = Cat({Exact(tools::kColorType, Cat({{1, 0, 0, 1}, TestRgbBytes(0, 1)})), Exact(tools::kBlackType, {}),
                          Exact(tools::kColorType, Cat({{1, 0, 9, 1}, TestRgbBytes(9, 1)}))});
  testing::RunBody(
      [&] {
        pc::SetVideoMode(0x13);
        cpu::Mem().CopyIn(kData, data);
        cpu::Cli();
        fli::DecodeChunks(kData, static_cast<uint16_t>(data.size()), 3);
        enabledAfter = machine::Current().InterruptsEnabled();
      },
      {},
      [&](machine::Machine& m) {
        m.Io().Probe(machine::board::kDacDataPort, {}, {}, [&m, &enabledAtPaletteWrites](const uint8_t*, std::size_t) {
          enabledAtPaletteWrites.push_back(m.InterruptsEnabled());
        });
      });
  EXPECT_EQ(enabledAtPaletteWrites, (std::vector<bool>{false, false}));
  EXPECT_TRUE(enabledAfter);
}

// The chunk data may stand anywhere in memory: at an offset that wraps inside its segment, or in a
// segment at the top of memory. Each placement decodes as the same bytes in host memory do.
TEST_P(DecodeChunks, ReadsDataWhereverItStands) {
  const Bytes data = Cat({tools::Chunk(tools::kColorType, Cat({{1, 0, 3, 2}, TestRgbBytes(3, 2)})),
                          Exact(tools::kLcType, Cat({{7, 0, 1, 0, 2, 5, 20}, Sequence(20, 60), {1, 0x90, 4}}))});
  const FarPtr places[] = {{0x0000, 0x3000}, {0xFFC0, 0x3000}, {0x0000, 0xFFF0}, {0x0010, 0xFFF0}};
  std::vector<Screen> seen;
  Screen reference;
  testing::RunBody([&] {
    pc::SetVideoMode(0x13);
    fli::ApplyChunks(data, 2);
    const uint8_t* window = cpu::Mem().Segment(0xA000);
    reference = {std::vector<uint8_t>(window, window + 0x10000), machine::Current().Vid().Dac()};
    for (FarPtr at : places) {
      pc::SetVideoMode(0x13);
      cpu::Mem().CopyIn(at, data);
      fli::DecodeChunks(at, static_cast<uint16_t>(data.size()), 2);
      seen.push_back({std::vector<uint8_t>(window, window + 0x10000), machine::Current().Vid().Dac()});
    }
  });
  ASSERT_EQ(seen.size(), std::size(places));
  EXPECT_EQ(reference.window[7 * 320 + 5], 60) << "the frame draws";
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(SameWindow(reference.window, seen[i].window.data())) << "place " << i;
    EXPECT_EQ(seen[i].dac, reference.dac) << "place " << i;
  }
}

// A picture with flat areas, a gradient and a few noisy lines.
std::vector<uint8_t> TestPicture(uint32_t seed) {
  std::vector<uint8_t> p(tools::kPictureBytes);
  for (int y = 0; y < tools::kHeight; ++y) {
    for (int x = 0; x < tools::kWidth; ++x) {
      uint8_t v = static_cast<uint8_t>(y < 60 ? 3 : x / 8 + seed);
      if (y % 50 == 7) v = static_cast<uint8_t>((x * 2654435761u + y * 40503u + seed) >> 13);
      p[std::size_t(y) * tools::kWidth + x] = v;
    }
  }
  return p;
}

struct TruncatedFrame {
  const char* name;
  std::vector<Bytes> chunks;
};

// Every cut of a valid frame's chunk data: the decoder reads nothing past the cut (checked by
// the address sanitizer on exact-size buffers); a cut at a chunk boundary leaves exactly the
// chunks before it applied, and a cut inside a chunk leaves each pixel and palette entry as the
// chunks before it left it or as that chunk makes it.
class TruncationTest : public CaseOnStorePath<TruncatedFrame> {};

TEST_P(TruncationTest, EveryCutStaysInsideTheData) {
  const std::vector<Bytes>& chunks = TheCase().chunks;
  Bytes whole;
  std::vector<std::size_t> boundaries{0};
  for (const Bytes& c : chunks) {
    whole.insert(whole.end(), c.begin(), c.end());
    boundaries.push_back(whole.size());
  }
  const auto count = static_cast<uint16_t>(chunks.size());
  std::size_t cutsChecked = 0;
  auto run = testing::RunBody([&] {
    pc::SetVideoMode(0x13);
    uint8_t* window = cpu::Mem().Segment(0xA000);
    const machine::Video& video = machine::Current().Vid();
    std::memset(window, 0x5A, 0x10000);
    const Screen before{std::vector<uint8_t>(window, window + 0x10000), video.Dac()};
    const auto reset = [&] {
      std::memcpy(window, before.window.data(), 0x10000);
      cpu::Out(0x3C8, 0);
      cpu::OutBlock(0x3C9, before.dac[0].data(), 768);
    };
    // The state after the first j chunks, for each j.
    std::vector<Screen> states;
    for (uint16_t j = 0; j <= count; ++j) {
      reset();
      fli::ApplyChunks(whole, j);
      states.push_back({std::vector<uint8_t>(window, window + 0x10000), video.Dac()});
    }
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
      reset();
      const Bytes data(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      fli::ApplyChunks(data, count);
      std::size_t j = 0;
      while (boundaries[j + 1] <= cut) {
        if (++j == count) break;
      }
      const Screen& done = states[j];
      if (std::memcmp(window, done.window.data(), 0x10000) == 0 && video.Dac() == done.dac) {
        ++cutsChecked;
        continue;
      }
      ASSERT_NE(cut, boundaries[j]) << "a cut at a chunk boundary leaves the chunks before it, cut " << cut;
      const Screen& next = states[j + 1];
      std::size_t offset = 0;
      while (offset < 0x10000 && (window[offset] == done.window[offset] || window[offset] == next.window[offset])) ++offset;
      ASSERT_EQ(offset, 0x10000u) << "cut " << cut << ": a pixel neither before nor after its chunk";
      int e = 0;
      while (e < 256 && (video.Dac()[e] == done.dac[e] || video.Dac()[e] == next.dac[e])) ++e;
      ASSERT_EQ(e, 256) << "cut " << cut << ": a palette entry neither before nor after its chunk";
      ++cutsChecked;
    }
  });
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.fault;
  EXPECT_EQ(cutsChecked, whole.size() + 1);
}

void PrintTo(const TruncatedFrame& f, std::ostream* os) { *os << f.name; }

std::vector<TruncatedFrame> TruncatedFrames() {
  const auto first = TestPicture(1);
  auto second = first;  // a few changed lines
  for (int x = 0; x < 320; x += 3) second[100 * 320 + x] = static_cast<uint8_t>(x);
  std::fill_n(second.begin() + 150 * 320 + 17, 200, uint8_t{0x77});
  return {
      {"EveryChunkType",
       {tools::ColorChunk({{5, {TestRgb(1), TestRgb(2), TestRgb(3)}}, {240, {TestRgb(4), TestRgb(5), TestRgb(6), TestRgb(7), TestRgb(8), TestRgb(9), TestRgb(10)}}}),
        tools::BrunChunk(first), tools::LcChunk(first, second),
        tools::Chunk(0x55, Bytes{1, 2, 3, 4, 5}),
        Exact(tools::kLcType, {199, 0, 2, 0, 1, 200, 0x80, 9, 1, 100, 4, 1, 2, 3, 4}), tools::BlackChunk(),
        Exact(tools::kLcType, {204, 0, 1, 0, 1, 250, 0x80, 7})}},
      {"PaletteAndCopy",
       {tools::ColorChunk(tools::ColorChanges(nullptr, [] {
          tools::Palette p;
          for (int i = 0; i < 256; ++i) p[i] = TestRgb(i);
          return p;
        }())),
        tools::CopyChunk(second)}},
  };
}

INSTANTIATE_TEST_SUITE_P(Frames, TruncationTest, ::testing::Combine(::testing::ValuesIn(kStorePaths), ::testing::ValuesIn(TruncatedFrames())),
                         [](const auto& info) { return CaseOnPathName(info); });

// The data of a frame may stand in the screen window itself, where the frame's own runs can
// overwrite it: the decoder reads the data as it stood when the frame began.
TEST_P(DecodeChunks, ReadsDataInTheScreenWindowAsItStoodBefore) {
  const FarPtr inWindow{64000, 0xA000};  // the hidden part of the window
  // Chunk 1 fills offsets 64000 to 64127, over all of the frame's own bytes; chunk 2, read as it
  // stood, sets offset 0.
  const Bytes data = Cat({Exact(tools::kLcType, {200, 0, 1, 0, 1, 0, 0x80, 0x77}),
                          Exact(tools::kLcType, {0, 0, 1, 0, 1, 0, 0xFF, 0x42})});
  uint8_t first = 0, hidden = 0;
  auto run = testing::RunBody([&] {
    pc::SetVideoMode(0x13);
    cpu::Mem().CopyIn(inWindow, data);
    fli::DecodeChunks(inWindow, static_cast<uint16_t>(data.size()), 2);
    first = cpu::Mem().Read8(FarPtr{0, 0xA000});
    hidden = cpu::Mem().Read8(FarPtr{64010, 0xA000});
  });
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.fault;
  EXPECT_EQ(hidden, 0x77) << "chunk 1 overwrote the data";
  EXPECT_EQ(first, 0x42) << "chunk 2 was read as it stood";
}

// --- A model to compare with ------------------------------------------------------------------
// The rules of the pixel chunks applied one byte at a time, with every offset taken modulo
// 65536, and the decoder's handling of data that ends early: a packet, line or chunk header
// that would read past the data ends the frame, and what came before stays.
class ModelDecoder {
 public:
  ModelDecoder(std::vector<uint8_t>& window, const Bytes& data) : window_(window), data_(data) {}

  void Apply(uint16_t chunkCount) {
    for (uint16_t c = 0; c < chunkCount; ++c) {
      if (!Has(6)) return;
      const uint32_t size = data_[p_] | data_[p_ + 1] << 8 | data_[p_ + 2] << 16 | uint32_t{data_[p_ + 3]} << 24;
      const int type = Word(p_ + 4);
      p_ += 6;
      const std::size_t start = p_;
      bool whole = true;
      switch (type) {
        case tools::kLcType: whole = Lc(); break;
        case tools::kBlackType: std::fill_n(window_.begin(), 64000, uint8_t{0}); break;
        case tools::kBrunType: whole = Brun(); break;
        case tools::kCopyType:
          if (!Has(64000)) return;
          std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(p_), 64000, window_.begin());
          p_ += 64000;
          break;
        default:
          if (size < 6 || !Has(size - 6)) return;
          p_ += size - 6;
          continue;
      }
      if (!whole) return;
      const std::size_t payload = p_ - start;
      if (payload % 2 == 1 && size == 6 + payload + 1) {
        if (!Has(1)) return;
        ++p_;
      }
    }
  }

 private:
  bool Has(std::size_t bytes) const { return data_.size() - p_ >= bytes; }
  int Word(std::size_t at) const { return data_[at] | data_[at + 1] << 8; }
  void Put(uint16_t& x, uint8_t v) { window_[x++] = v; }  // x wraps at 65536

  // `bytes` pixels at x: one value repeated, or the data that follows.
  bool Run(uint16_t& x, int bytes, bool repeat) {
    if (!Has(repeat ? 1 : bytes)) return false;
    for (int i = 0; i < bytes; ++i) Put(x, data_[repeat ? p_ : p_ + i]);
    p_ += repeat ? 1 : bytes;
    return true;
  }

  bool Lc() {
    if (!Has(4)) return false;
    uint16_t lineStart = static_cast<uint16_t>(Word(p_) * 320);
    const int lines = Word(p_ + 2);
    p_ += 4;
    for (int line = 0; line < lines; ++line, lineStart = static_cast<uint16_t>(lineStart + 320)) {
      if (!Has(1)) return false;
      const int packets = data_[p_++];
      uint16_t x = lineStart;
      for (int i = 0; i < packets; ++i) {
        if (!Has(2)) return false;
        x = static_cast<uint16_t>(x + data_[p_]);
        const int size = static_cast<int8_t>(data_[p_ + 1]);
        p_ += 2;
        if (!Run(x, size < 0 ? -size : size, size < 0)) return false;
      }
    }
    return true;
  }

  bool Brun() {
    uint16_t lineStart = 0;
    for (int line = 0; line < 200; ++line, lineStart = static_cast<uint16_t>(lineStart + 320)) {
      if (!Has(1)) return false;
      const int packets = data_[p_++];
      uint16_t x = lineStart;
      for (int i = 0; i < packets; ++i) {
        if (!Has(1)) return false;
        const int size = static_cast<int8_t>(data_[p_++]);
        if (!Run(x, size < 0 ? -size : size, size >= 0)) return false;
      }
    }
    return true;
  }

  std::vector<uint8_t>& window_;
  const Bytes& data_;
  std::size_t p_ = 0;
};

struct ModelCase {
  std::string name;
  Bytes data;
  uint16_t chunkCount;
};

Bytes Le16(int v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// An FLI_LC line of one packet at offset `at` (65280 or more, in line 204) of a run of `bytes`,
// repeated or copied: L = 204, N = 1, 1 packet, skip at - 65280.
Bytes LcRunAt(uint32_t at, int bytes, bool repeat, uint8_t first) {
  const Bytes head = {204, 0, 1, 0, 1, static_cast<uint8_t>(at - 65280), static_cast<uint8_t>(repeat ? -bytes : bytes)};
  return Exact(tools::kLcType, Cat({head, repeat ? Bytes{first} : Sequence(static_cast<std::size_t>(bytes), first)}));
}

// An FLI_BRUN picture whose last line fills up to offset `at` and then has a run of `bytes`.
Bytes BrunRunAt(uint32_t at, int bytes, bool repeat, uint8_t first) {
  Bytes lastLine;
  int packets = 0;
  for (uint32_t x = 199 * 320; x < at; ++packets) {
    const auto n = static_cast<uint8_t>(std::min<uint32_t>(127, at - x));
    lastLine.insert(lastLine.end(), {n, 0x33});
    x += n;
  }
  lastLine.push_back(static_cast<uint8_t>(repeat ? bytes : -bytes));
  const Bytes run = repeat ? Bytes{first} : Sequence(static_cast<std::size_t>(bytes), first);
  lastLine.insert(lastLine.end(), run.begin(), run.end());
  return Exact(tools::kBrunType, Cat({Repeat(199, 0), {static_cast<uint8_t>(packets + 1)}, lastLine}));
}

// Runs of every length at the end of the window: ending on offset 65535, crossing it, starting
// on it; skips that land on 65535 and wrap; and runs of every length in the picture.
std::vector<ModelCase> EdgeFrames() {
  std::vector<ModelCase> out;
  for (int bytes = 1; bytes <= 128; ++bytes) {
    for (bool repeat : {true, false}) {
      const std::string kind = std::to_string(bytes) + (repeat ? "Fill" : "Copy");
      for (uint32_t at : {65536u - bytes, 65536u - (bytes + 1) / 2, 65535u}) {
        const std::string where = "At" + std::to_string(at);
        if (repeat || bytes <= 127) out.push_back({"Lc" + kind + where, LcRunAt(at, bytes, repeat, 0x80), 1});
        if (!repeat || bytes <= 127) out.push_back({"Brun" + kind + where, BrunRunAt(at, bytes, repeat, 0x80), 1});
      }
    }
  }
  out.push_back({"LcSkipsToTheLastOffsetAndOn",
                 Exact(tools::kLcType, {204, 0, 1, 0, 3,      // L = 204, N = 1, 3 packets
                                        255, 0, 1, 0xFF, 9,   // skip to 65535, size 0; skip 1 to 0, fill 1
                                        255, 0xFE, 8}),       // skip to 256, fill 2
                 1});
  Bytes everyLength = {10, 0, 255, 0};  // L = 10, N = 255: one run a line
  for (int bytes = 1; bytes <= 128; ++bytes) everyLength.insert(everyLength.end(), {1, static_cast<uint8_t>(bytes % 7), static_cast<uint8_t>(-bytes), static_cast<uint8_t>(bytes)});
  for (int bytes = 1; bytes <= 127; ++bytes) {
    everyLength.insert(everyLength.end(), {1, static_cast<uint8_t>(bytes % 5), static_cast<uint8_t>(bytes)});
    const Bytes run = Sequence(static_cast<std::size_t>(bytes), static_cast<uint8_t>(bytes));
    everyLength.insert(everyLength.end(), run.begin(), run.end());
  }
  out.push_back({"LcRunsOfEveryLength", Exact(tools::kLcType, everyLength), 1});
  return out;
}

// Frames of random chunks: FLI_LC with lines anywhere in the window and past it, lines of many
// packets, short and long runs, skips of every size; FLI_BRUN; FLI_BLACK and FLI_COPY between.
std::vector<ModelCase> RandomFrames(int count) {
  std::mt19937 random(20260101);
  const auto below = [&](uint32_t n) { return static_cast<int>(random() % n); };
  const auto bytes = [&](int n) {
    Bytes b(static_cast<std::size_t>(n));
    for (uint8_t& v : b) v = static_cast<uint8_t>(random());
    return b;
  };
  // A run size as the chunk stores it: mostly short, at times any.
  const auto size = [&](bool lc) {
    const int n = below(4) == 0 ? below(129) : below(9);
    const bool repeat = below(3) == 0;
    if (lc) return repeat ? -std::max(n, 1) : std::min(n, 127);
    return repeat ? std::min(n, 127) : -std::max(n, 1);
  };
  const auto lc = [&] {
    const int lines = 1 + below(6);
    Bytes payload = Cat({Le16(below(4) == 0 ? 195 + below(12) : below(200)), Le16(lines)});
    for (int line = 0; line < lines; ++line) {
      const int packets = below(10) == 0 ? 128 + below(128) : below(12);
      payload.push_back(static_cast<uint8_t>(packets));
      for (int i = 0; i < packets; ++i) {
        const int skip = below(3) == 0 ? below(256) : below(61);
        const int z = packets >= 128 ? std::clamp(size(true), -8, 8) : size(true);
        payload.insert(payload.end(), {static_cast<uint8_t>(skip), static_cast<uint8_t>(z)});
        const Bytes run = bytes(z < 0 ? 1 : z);
        payload.insert(payload.end(), run.begin(), run.end());
      }
    }
    return Exact(tools::kLcType, payload);
  };
  const auto brun = [&] {
    Bytes payload;
    for (int line = 0; line < 200; ++line) {
      const int packets = below(5);
      payload.push_back(static_cast<uint8_t>(packets));
      for (int i = 0; i < packets; ++i) {
        const int z = size(false);
        payload.push_back(static_cast<uint8_t>(z));
        const Bytes run = bytes(z >= 0 ? 1 : -z);
        payload.insert(payload.end(), run.begin(), run.end());
      }
    }
    return Exact(tools::kBrunType, payload);
  };
  std::vector<ModelCase> out;
  for (int f = 0; f < count; ++f) {
    ModelCase c{"Random" + std::to_string(f), {}, 0};
    for (int chunks = 1 + below(3); chunks > 0; --chunks, ++c.chunkCount) {
      const int kind = below(10);
      c.data = Cat({c.data, kind < 6 ? lc() : kind < 8 ? brun() : kind < 9 ? tools::BlackChunk() : Exact(tools::kCopyType, bytes(64000))});
    }
    out.push_back(std::move(c));
  }
  return out;
}

// The decoder against the model, over edge and random frames, each whole and cut at a few
// places (exact-size copies, so that the memory checker sees any read past the data).
TEST_P(DecodeChunks, MatchesTheByteByByteModel) {
  std::vector<ModelCase> cases = EdgeFrames();
  for (ModelCase& c : RandomFrames(300)) cases.push_back(std::move(c));
  std::vector<uint8_t> before(0x10000);
  for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 7 + i / 251);
  std::mt19937 random(7);
  machine::Machine m;
  machine::CurrentMachineScope scope(m);
  m.Vid().SetMode(0x13);
  uint8_t* window = m.Mem().Segment(0xA000);
  for (const ModelCase& c : cases) {
    const std::size_t cuts[] = {c.data.size(), random() % (c.data.size() + 1), c.data.size() - random() % std::min<std::size_t>(c.data.size(), 200)};
    for (std::size_t cut : cuts) {
      const Bytes data(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(cut));
      std::vector<uint8_t> expected = before;
      ModelDecoder(expected, data).Apply(c.chunkCount);
      std::copy(before.begin(), before.end(), window);
      const auto exact = std::make_unique<uint8_t[]>(data.size());
      std::copy(data.begin(), data.end(), exact.get());
      fli::ApplyChunks({exact.get(), data.size()}, c.chunkCount);
      ASSERT_TRUE(SameWindow(expected, window)) << c.name << ", cut to " << cut << " of " << c.data.size() << " bytes";
    }
  }
}

// The decoder starts on the masked path where the processor has it, unless FLIPLAY_DECODER=generic
// keeps it on the generic one (ctest runs this test again with the setting). No test changes the
// path for longer than it runs.
TEST(DecoderSetting, StartsOnThePathTheProcessorAndTheSettingGive) {
  const char* setting = std::getenv("FLIPLAY_DECODER");
  const bool generic = setting && std::string(setting) == "generic";
  EXPECT_EQ(fli::CurrentStorePath(), fli::HasMaskedStores() && !generic ? fli::StorePath::Masked : fli::StorePath::Generic);
  if (!fli::HasMaskedStores()) {
    EXPECT_THROW(fli::UseStorePath(fli::StorePath::Masked), std::invalid_argument);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, DecodeChunks, ::testing::ValuesIn(kStorePaths),
                         [](const auto& info) { return PathName(info.param); });

}  // namespace
}  // namespace fliplay
