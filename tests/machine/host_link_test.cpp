#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

#include "machine/host_link.h"
#include "machine/machine.h"
#include "machine/pit.h"
#include "machine/video.h"

namespace fliplay::machine {
namespace {

// Keeps what the machine hands the host.
class Watcher final : public HostLink {
 public:
  void VideoModeSet(const ModeChange& change) override { modes.push_back(change); }
  void TextCursorSet(const TextView& view) override { text = view; }
  void FramePresented(const FrameView& frame) override {
    pixels = frame.pixels.data();
    dac = &frame.dac;
    corner = frame.pixels[63999];
    clockTime = frame.clockTime;
    inputClocks = frame.inputClocks;
    chunkBytes = frame.chunkBytes;
  }
  void Poll(uint64_t nowInputClocks) override { polledAt.push_back(nowInputClocks); }

  std::vector<ModeChange> modes;
  std::optional<TextView> text;
  const uint8_t* pixels = nullptr;
  const Palette* dac = nullptr;
  uint8_t corner = 0;
  int32_t clockTime = -1;
  uint64_t inputClocks = 0;
  uint32_t chunkBytes = 0;
  std::vector<uint64_t> polledAt;
};

TEST(ClockTime, IsTicksAndTheFractionOfTheTick) {
  // The fraction is 256 minus the count's high byte, as the fine clock reads it, but a high
  // byte of 0 at a period's end counts as the next tick's start.
  for (const auto& [ticks, count, t] : std::vector<std::tuple<uint32_t, uint32_t, int32_t>>{
           {0, 0xFFFF, 1}, {0, 0x0100, 255}, {0, 0x00FF, 256}, {7, 65536, 7 * 256},
           {1573039, 0xFE00, 1573039 * 256 + 2}, {0x1000005, 0x8000, 5 * 256 + 128}}) {
    EXPECT_EQ(ClockTimeOf(ticks, count), t) << ticks << " " << count;
  }
  Machine m;
  m.Mem().Write32(0x46C, 18);
  m.IdleUntil(m.Now() + 1024);
  EXPECT_EQ(m.ClockTimeNow(), ClockTimeOf(18, m.Timer().CountNow()));
}

TEST(HostLink, AFrameIsTheModeWindowAndTheDacWithTheClocks) {
  Machine m;
  Watcher watcher;
  m.SetHost(&watcher);
  m.Mem().Write8(FarPtr{63999, 0xA000}.Linear(), 0x5A);
  m.Mem().Write32(0x46C, 3);
  m.IdleUntil(m.Now() + 5000);
  const int32_t clockTime = m.ClockTimeNow();
  const uint64_t now = m.Now();
  m.FramePresented(4321);
  EXPECT_EQ(watcher.pixels, m.Mem().Segment(Video::kGraphicsSegment));
  EXPECT_EQ(watcher.corner, 0x5A);
  EXPECT_EQ(watcher.dac, &m.Vid().Dac());
  EXPECT_EQ(watcher.clockTime, clockTime);
  EXPECT_EQ(watcher.inputClocks, now);
  EXPECT_EQ(watcher.chunkBytes, 4321u);
  // A frame is also a chance to look for input, at the same moment.
  ASSERT_FALSE(watcher.polledAt.empty());
  EXPECT_EQ(watcher.polledAt.back(), now);
  m.SetHost(nullptr);
}

TEST(HostLink, AModeSetCarriesTheModeAndTheClockThenTheTextScreenWithTheCursorHome) {
  Machine m;
  Watcher watcher;
  m.SetHost(&watcher);
  m.Mem().Write32(0x46C, 40);
  m.IdleUntil(m.Now() + 3000);
  const int32_t clockTime = m.ClockTimeNow();
  m.Vid().SetMode(0x02);
  ASSERT_EQ(watcher.modes.size(), 1u);
  EXPECT_EQ(watcher.modes[0].mode, 2);
  EXPECT_EQ(watcher.modes[0].clockTime, clockTime);
  ASSERT_TRUE(watcher.text);
  EXPECT_EQ(std::tie(watcher.text->mode, watcher.text->cursorRow, watcher.text->cursorColumn),
            std::make_tuple(uint8_t{2}, 0, 0));
  Regs r;  // the BIOS puts the cursor at row 3, column 7
  r.ax = 0x0200;
  r.bx = 0;
  r.dx = 0x0307;
  m.Int(0x10, r);
  EXPECT_EQ(std::tie(watcher.text->cursorRow, watcher.text->cursorColumn), std::make_tuple(3, 7));
  // The cells are the text page itself: what is written after the notification shows.
  m.Mem().Write16(FarPtr{(3 * 80 + 7) * 2, 0xB800}.Linear(), 0x1E41);
  EXPECT_EQ(watcher.text->Char(3, 7), 'A');
  EXPECT_EQ(watcher.text->Attribute(3, 7), 0x1E);
  EXPECT_TRUE(watcher.text->InTextMode());
  m.SetHost(nullptr);
}

TEST(HostLink, TheTextScreenOfModeSevenIsTheMonochromePage) {
  Machine m;
  Watcher watcher;
  m.SetHost(&watcher);
  m.Vid().SetMode(0x07);
  ASSERT_TRUE(watcher.text);
  EXPECT_EQ(watcher.text->cells.data(), m.Mem().Segment(Video::kMonoTextSegment));
  EXPECT_TRUE(watcher.text->InTextMode());
  m.Vid().SetMode(0x13);
  EXPECT_FALSE(watcher.text->InTextMode());
  ASSERT_EQ(watcher.modes.size(), 2u);
  EXPECT_EQ(watcher.modes[1].mode, 0x13);
  m.SetHost(nullptr);
}

}  // namespace
}  // namespace fliplay::machine
