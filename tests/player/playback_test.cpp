#include <gtest/gtest.h>

#include <cstdlib>

#include "fli_fixture.h"
#include "fli_writer.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/pit.h"
#include "machine/video.h"
#include "machine/xms.h"
#include "pc/heap.h"
#include "playback_harness.h"
#include "program_harness.h"

namespace fliplay {
namespace {

using machine::Machine;
using machine::MachineSettings;
using testing::FrameKeeper;

constexpr uint16_t kLeftShift = 0x2A;

struct Played {
  std::unique_ptr<Machine> machine;
  std::unique_ptr<FrameKeeper> recorder;
  machine::RunResult result;
  const std::vector<FrameKeeper::Presented>& Frames() const { return recorder->Frames(); }
};

// Plays `file` as ANIM.FLI with the DOS arguments `options`, pressing keys as `script` says.
Played Play(const std::vector<uint8_t>& file, const std::string& options,
            const std::function<void(FrameKeeper&)>& script, MachineSettings settings = {}) {
  testing::TempDir dir;
  dir.Write("ANIM.FLI", file);
  settings.currentDirectory = dir.Path();
  Played played;
  played.machine = std::make_unique<Machine>(settings);
  played.recorder = std::make_unique<FrameKeeper>(*played.machine);
  script(*played.recorder);
  played.machine->SetHost(played.recorder.get());
  player::FliPlayer program;
  played.result = machine::RunProgram(*played.machine, program, options + " anim.fli");
  return played;
}

bool SamePicture(const FrameKeeper::Presented& seen, const tools::Picture& made) {
  if (seen.pixels != made.pixels) return false;
  for (int e = 0; e < 256; ++e) {
    if (seen.dac[e] != made.palette[e]) return false;
  }
  return true;
}

class FromEitherSource : public ::testing::TestWithParam<bool> {
 protected:
  std::string Options(const std::string& more) const { return (GetParam() ? "" : " -D") + more; }
};

// Frame 1, then passes of FrameCount frames through the ring frame: the picture is frame 1's
// again after every pass.
TEST_P(FromEitherSource, PlaysPassesThroughTheRingFrame) {
  const auto pictures = testing::MovingBar(4);
  const auto file = tools::WriteAnimation(pictures, 2);
  auto played = Play(file, Options(" -S1"), [](FrameKeeper& r) { r.EscAfter(1 + 4 * 3); });
  ASSERT_EQ(played.result.exitStatus, 0) << played.machine->StandardOutputText();
  ASSERT_EQ(played.Frames().size(), 13u);
  for (std::size_t i = 0; i < played.Frames().size(); ++i) {
    EXPECT_TRUE(SamePicture(played.Frames()[i], pictures[i % 4])) << "frame " << i + 1;
  }
  Machine& m = *played.machine;
  // The end of playback: text mode, the timer left in mode 2, the keystroke still waiting, and
  // everything start-up took given back.
  EXPECT_EQ(m.Vid().Mode(), 0x03);
  EXPECT_EQ(m.Timer().Mode(), 2);
  EXPECT_EQ(m.Kbd().BufferedKeystrokes(), std::vector<uint16_t>{0x011B});
  EXPECT_TRUE(m.XmsDriver().AllocatedHandles().empty());
  EXPECT_TRUE(m.DosServices().Files().ClosedAtExit().empty()) << "the player closed its file itself";
  EXPECT_EQ(pc::HeapUsedBytes(), 0u);
}

// Each frame is held Speed clock units from the end of the previous wait.
TEST_P(FromEitherSource, HoldsEachFrameForSpeed) {
  const auto file = tools::WriteAnimation(testing::MovingBar(5), 0);
  auto played = Play(file, Options(" -S10"), [](FrameKeeper& r) { r.EscAfter(12); });
  ASSERT_EQ(played.result.exitStatus, 0);
  const auto& f = played.Frames();
  ASSERT_EQ(f.size(), 12u);
  EXPECT_LT(f[1].clockTime - f[0].clockTime, 10) << "frame 2 follows frame 1 at once";
  for (std::size_t i = 2; i < f.size(); ++i) {
    // A deadline on a tick's first unit is seen one unit late, as the fine clock reads it.
    EXPECT_NEAR(f[i].clockTime - f[i - 1].clockTime, 650, 1) << "frame " << i + 1;
  }
}

// A frame of exactly 65534 bytes of chunk data, the most the frame buffer holds, plays: a raw
// picture (64006 bytes) and a line-compressed chunk of 1528 bytes over its first 1493 pixels.
TEST_P(FromEitherSource, PlaysAFrameThatFillsTheFrameBuffer) {
  const auto pictures = testing::MovingBar(2);
  tools::Picture expected = pictures[1];
  expected.palette = pictures[0].palette;  // frame 2 leaves the palette as frame 1 set it
  tools::Bytes lc = {0, 0, 1, 0, 12};  // L = 0, N = 1, 12 packets of literal pixels: 11 x 127, 96
  for (int packet = 0, x = 0; packet < 12; ++packet) {
    const int bytes = packet < 11 ? 127 : 96;
    lc.insert(lc.end(), {0, static_cast<uint8_t>(bytes)});
    for (int i = 0; i < bytes; ++i, ++x) {
      expected.pixels[x] = static_cast<uint8_t>(x * 13 + 1);
      lc.push_back(expected.pixels[x]);
    }
  }
  const tools::Bytes full = tools::Frame({tools::CopyChunk(pictures[1].pixels), tools::Chunk(tools::kLcType, lc)});
  ASSERT_EQ(full.size() - 16, 65534u);
  const auto file = tools::AnimationFile(
      {tools::Frame({tools::ColorChunk(tools::ColorChanges(nullptr, pictures[0].palette)), tools::CopyChunk(pictures[0].pixels)}),
       full, tools::Frame({tools::CopyChunk(pictures[0].pixels)})},
      2, 0);
  auto played = Play(file, Options(" -S0"), [](FrameKeeper& r) { r.EscAfter(2); });
  ASSERT_EQ(played.result.exitStatus, 0) << played.machine->StandardOutputText();
  ASSERT_EQ(played.Frames().size(), 2u);
  EXPECT_EQ(played.Frames()[1].chunkBytes, 65534u);
  EXPECT_TRUE(SamePicture(played.Frames()[1], expected));
}

INSTANTIATE_TEST_SUITE_P(Sources, FromEitherSource, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ExtendedMemory" : "Disk"; });

// A frame that takes longer than Speed to read is shown late and the next frame's time counts
// from there: lost time is never made up.
TEST(Playback, SlowFrameShiftsTheFollowingOnes) {
  auto pictures = testing::MovingBar(8);
  // Picture 4 is noise: the frames to it and back from it are whole pictures of 64000 bytes,
  // where the others are small deltas.
  for (std::size_t i = 0; i < tools::kPictureBytes; ++i) pictures[3].pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  const auto file = tools::WriteAnimation(pictures, 0);
  MachineSettings slow;
  slow.cost.bytesPerClock = 1;  // reading 64000 bytes then costs 250 clock units
  auto played = Play(file, " -D -S1", [](FrameKeeper& r) { r.EscAfter(8); }, slow);
  ASSERT_EQ(played.result.exitStatus, 0);
  const auto& f = played.Frames();
  ASSERT_EQ(f.size(), 8u);
  EXPECT_NEAR(f[2].clockTime - f[1].clockTime, 65, 1);
  EXPECT_GT(f[3].clockTime - f[2].clockTime, 200) << "the big frames are late";
  EXPECT_GT(f[4].clockTime - f[3].clockTime, 200);
  EXPECT_LT(f[5].clockTime - f[4].clockTime, 65) << "the next is not held back to make up";
  EXPECT_NEAR(f[6].clockTime - f[5].clockTime, 65, 1) << "and the ones after count from there";
  EXPECT_NEAR(f[7].clockTime - f[6].clockTime, 65, 1);
}

TEST(Playback, SpeedZeroDoesNotWait) {
  const auto file = tools::WriteAnimation(testing::MovingBar(3), 50);
  auto played = Play(file, " -S0", [](FrameKeeper& r) { r.EscAfter(9); });
  ASSERT_EQ(played.result.exitStatus, 0);
  const auto& f = played.Frames();
  ASSERT_EQ(f.size(), 9u);
  EXPECT_LT(f.back().clockTime - f.front().clockTime, 9 * 10);
}

// The header's speed is used without -S.
TEST(Playback, TakesTheSpeedFromTheHeader) {
  const auto file = tools::WriteAnimation(testing::MovingBar(3), 3);
  auto played = Play(file, "", [](FrameKeeper& r) { r.EscAfter(5); });
  ASSERT_EQ(played.result.exitStatus, 0);
  ASSERT_EQ(played.Frames().size(), 5u);
  EXPECT_NEAR(played.Frames()[4].clockTime - played.Frames()[3].clockTime, 3 * 65, 1);
}

// A frame of no chunk data draws nothing and is still held for its time.
TEST(Playback, SixteenByteFrameStillWaits) {
  auto pictures = testing::MovingBar(3);
  pictures[2] = pictures[1];  // frame 3 changes nothing: the writer makes it 16 bytes
  const auto file = tools::WriteAnimation(pictures, 0);
  auto played = Play(file, " -S2", [](FrameKeeper& r) { r.EscAfter(5); });
  ASSERT_EQ(played.result.exitStatus, 0);
  const auto& f = played.Frames();
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[2].chunkBytes, 0u);
  EXPECT_EQ(f[2].pixels, f[1].pixels);
  EXPECT_NEAR(f[2].clockTime - f[1].clockTime, 130, 1);
  EXPECT_NEAR(f[3].clockTime - f[2].clockTime, 130, 1);
}

// FrameCount 1 and 0: every pass reads one frame, frame 2, the ring frame.
TEST(Playback, OneFramePassesForFrameCountZeroAndOne) {
  for (uint16_t frameCount : {0, 1}) {
    auto pictures = testing::MovingBar(2);
    auto file = tools::WriteAnimation(pictures, 0);  // frame 1, frame 2, ring frame
    file[6] = static_cast<uint8_t>(frameCount);
    file[7] = 0;
    auto played = Play(file, " -S1", [](FrameKeeper& r) { r.EscAfter(4); });
    ASSERT_EQ(played.result.exitStatus, 0) << frameCount;
    const auto& f = played.Frames();
    ASSERT_EQ(f.size(), 4u);
    for (std::size_t i = 1; i < f.size(); ++i) EXPECT_TRUE(SamePicture(f[i], pictures[1])) << frameCount << " frame " << i + 1;
  }
}

// A shift press and release changes port 60h but leaves no keystroke: the pass ends, playback
// goes on in passes of one frame, each applying frame 2 again, until a keystroke comes.
TEST(Playback, ShiftMakesOneFramePassesUntilAKeystroke) {
  const auto pictures = testing::MovingBar(4);
  const auto file = tools::WriteAnimation(pictures, 0);
  auto played = Play(file, " -S1", [](FrameKeeper& r) {
    r.KeysAfter(3, {{kLeftShift, true}, {kLeftShift, false}});
    r.EscAfter(8);
  });
  ASSERT_EQ(played.result.exitStatus, 0);
  const auto& f = played.Frames();
  ASSERT_EQ(f.size(), 8u);
  // Frames 1, 2, 3 of the first pass; from then on every pass is frame 2 alone, its changes
  // applied again and again on top of frame 3's picture.
  EXPECT_TRUE(SamePicture(f[2], pictures[2]));
  EXPECT_FALSE(SamePicture(f[3], pictures[3])) << "frame 4 of the file was not read";
  EXPECT_NE(f[3].pixels, f[2].pixels);
  for (std::size_t i = 4; i < f.size(); ++i) EXPECT_EQ(f[i].pixels, f[3].pixels) << "frame " << i + 1;
  EXPECT_EQ(played.machine->Kbd().BufferedKeystrokes(), std::vector<uint16_t>{0x011B});
}

// A key held before the program started is the initial scan code and ends no pass.
TEST(Playback, KeyHeldBeforeStartEndsNoPass) {
  const auto pictures = testing::MovingBar(3);
  const auto file = tools::WriteAnimation(pictures, 0);
  MachineSettings settings;
  settings.initialScanCode = 0x1E;  // A held down
  auto played = Play(file, " -S1", [](FrameKeeper& r) { r.KeysAfter(2, {{0x1F, true}}); }, settings);
  ASSERT_EQ(played.result.exitStatus, 0);
  // S pressed after frame 2 ends that pass; the keystroke ends playback after it.
  EXPECT_EQ(played.Frames().size(), 2u);
}

// A keystroke sampled in the middle of a pass ends playback after that frame.
TEST(Playback, KeyDuringAPassEndsItAfterThatFrame) {
  const auto file = tools::WriteAnimation(testing::MovingBar(8), 0);
  auto played = Play(file, " -S1", [](FrameKeeper& r) { r.EscAfter(4); });
  ASSERT_EQ(played.result.exitStatus, 0);
  EXPECT_EQ(played.Frames().size(), 4u);
  EXPECT_EQ(played.machine->Vid().Mode(), 0x03);
}

TEST(Playback, CtrlBreakEndsWithCaretCAnd255) {
  const auto file = tools::WriteAnimation(testing::MovingBar(4), 0);
  Machine probe;
  const auto vector1B = probe.Vector(0x1B);
  auto played = Play(file, " -S1", [](FrameKeeper& r) {
    r.KeysAfter(3, {{0x1D, true}, {0xE046, true}, {0xE046, false}, {0x1D, false}});
  });
  EXPECT_EQ(played.result.exitStatus, 255);
  Machine& m = *played.machine;
  EXPECT_EQ(m.Vid().Mode(), 0x03);
  EXPECT_EQ(m.Vid().TextRow(0), "^C");
  EXPECT_TRUE(m.Kbd().BufferedKeystrokes().empty());
  EXPECT_EQ(m.Vector(0x1B), vector1B);
  EXPECT_EQ(played.Frames().size(), 3u);
}

// A deadline computed before midnight ends after the tick count has started again from 0.
TEST(Playback, WaitAcrossMidnightEnds) {
  const auto file = tools::WriteAnimation(testing::MovingBar(3), 0);
  MachineSettings settings;
  settings.startTicks = 1'573'040 - 30;  // half a second before midnight; -S99 holds 25 ticks
  auto played = Play(file, " -S99", [](FrameKeeper& r) { r.EscAfter(5); }, settings);
  ASSERT_EQ(played.result.exitStatus, 0);
  const auto& f = played.Frames();
  ASSERT_EQ(f.size(), 5u);
  EXPECT_LT(f[4].clockTime, f[1].clockTime) << "the clock went through midnight";
  // Each frame keeps its full time across the wrap.
  for (std::size_t i = 2; i < f.size(); ++i) {
    int32_t interval = f[i].clockTime - f[i - 1].clockTime;
    if (interval < 0) interval += 1'573'040 * 256;
    EXPECT_NEAR(interval, 99 * 65, 1) << "frame " << i + 1;
  }
}

struct FailureCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;  // applied to a writer-made file
  std::string options;
  int exitStatus;
  const char* stdoutStart;
};

// Frame 2 starts right after frame 1; its header fields are damaged here.
std::size_t Frame2(const std::vector<uint8_t>& file) {
  return 128 + (file[128] | file[129] << 8 | file[130] << 16 | std::size_t{file[131]} << 24);
}

TEST(Playback, FailuresEndThroughTheRunTimeErrorStop) {
  const FailureCase cases[] = {
      {"frame size below 16", [](auto& f) { f[Frame2(f)] = 15, f[Frame2(f) + 1] = 0, f[Frame2(f) + 2] = 0, f[Frame2(f) + 3] = 0; },
       " -S0", 201, "Runtime error 201 at "},
      {"frame size of 2^31", [](auto& f) { f[Frame2(f) + 3] = 0x80; }, " -S0", 215, "Runtime error 215 at "},
      {"chunk count of 32768", [](auto& f) { f[Frame2(f) + 7] = 0x80; }, " -S0", 215, "Runtime error 215 at "},
      {"frame 1 size of 2^31 - 128", [](auto& f) { f[128] = 0x80, f[129] = 0xFF, f[130] = 0xFF, f[131] = 0x7F; }, " -D -S0", 215,
       "Runtime error 215 at "},
      {"chunk data of 65535 bytes", [](auto& f) { f[Frame2(f)] = 0x0F, f[Frame2(f) + 1] = 0, f[Frame2(f) + 2] = 1, f[Frame2(f) + 3] = 0; },
       " -D -S0", 201, "Runtime error 201 at "},
      {"fewer frames than the header says, from disk", [](auto& f) { f[6] = 40; }, " -D -S0", 100, "Runtime error 100 at "},
  };
  for (const auto& c : cases) {
    auto file = tools::WriteAnimation(testing::MovingBar(3), 0);
    c.damage(file);
    auto played = Play(file, c.options, [](FrameKeeper&) {});
    EXPECT_EQ(played.result.exitStatus, c.exitStatus) << c.name;
    EXPECT_TRUE(played.machine->StandardOutputText().starts_with(c.stdoutStart))
        << c.name << ": " << played.machine->StandardOutputText();
    // None of these ways out restores text mode; the timer stays in mode 2.
    EXPECT_EQ(played.machine->Vid().Mode(), 0x13) << c.name;
    EXPECT_EQ(played.machine->Timer().Mode(), 2) << c.name;
  }
}

TEST(Playback, FailedDriverMoveEndsInXmsFailStop) {
  const auto file = tools::WriteAnimation(testing::MovingBar(3), 0);
  // The upload is one move; fail the fifth move of the machine's life, a read during playback.
  testing::TempDir dir;
  dir.Write("ANIM.FLI", file);
  MachineSettings settings;
  settings.currentDirectory = dir.Path();
  Machine m(settings);
  m.XmsDriver().FailCall(0x0B, 5, 0xA7);
  player::FliPlayer program;
  auto result = machine::RunProgram(m, program, " -S0 anim.fli");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(m.Vid().Mode(), 0x03);
  EXPECT_EQ(m.Vid().TextRow(0), "ERRor! XMS routine has reported error 167");
  EXPECT_TRUE(m.XmsDriver().AllocatedHandles().empty()) << "XmsFailStop frees the block";
}

}  // namespace
}  // namespace fliplay
