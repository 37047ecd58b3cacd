#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/outputs/video_record.h"

namespace fliplay::host {
namespace {

using Frame = VideoTimeline::Frame;

// One ClockTime unit in seconds: 256 PIT input clocks.
constexpr double kClockUnitSeconds = 256.0 / 1193182.0;
// ClockTime at midnight, where the BIOS tick count starts again.
constexpr int32_t kMidnight = 0x1800B0 * 256;

struct TimelineCase {
  const char* what;
  int64_t unitsPerSecond;
  std::vector<int32_t> presented;  // ClockTime of each picture
  int32_t end;                     // ClockTime at the end of the run
  std::vector<Frame> frames;       // the video's frames: pts and duration
};

class VideoTimelineTest : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(VideoTimelineTest, GivesTheFramesOfTheVideo) {
  const TimelineCase& c = GetParam();
  VideoTimeline timeline(c.unitsPerSecond);
  std::vector<Frame> frames;
  for (int32_t t : c.presented) {
    if (const auto frame = timeline.Presented(t)) frames.push_back(*frame);
  }
  if (const auto last = timeline.End(c.end)) frames.push_back(*last);
  EXPECT_EQ(frames, c.frames) << c.what;
}

// Worked by hand: 1 ClockTime unit is 0.214553 ms, so 324 units are 69.515 ms, 649 are
// 139.244 ms, 973 are 208.759 ms, 1297 are 278.274 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoTimelineTest,
    ::testing::Values(
        TimelineCase{"frame 1 is dropped; milliseconds rounded from the true time; the last lasts the last period",
                     1000, {274, 277, 601, 926, 1250}, 1573, {{0, 70}, {70, 69}, {139, 70}, {209, 69}}},
        TimelineCase{"the PIT's own clock is exact", 1193182, {274, 277, 601, 926, 1250}, 1573,
                     {{0, 324 * 256}, {324 * 256, 325 * 256}, {649 * 256, 324 * 256}, {973 * 256, 324 * 256}}},
        TimelineCase{"a picture replaced at the same moment is not a frame; nor is it a distinct presentation",
                     1000, {10, 10, 500, 500, 1000}, 1000, {{0, 105}, {105, 107}, {212, 108}}},
        TimelineCase{"pictures within one hundredth are replaced in a GIF", 100, {0, 3, 6, 9, 400}, 700,
                     {{0, 9}, {9, 8}}},
        TimelineCase{"one picture lasts until the end of the run", 1000, {100}, 425, {{0, 70}}},
        TimelineCase{"frame 1 and frame 2 only: frame 2 lasts until the end", 1000, {100, 103}, 428, {{0, 70}}},
        TimelineCase{"a picture still lasts one unit when the run ends at once", 1000, {100}, 100, {{0, 1}}},
        TimelineCase{"no picture, no frame", 1000, {}, 500, {}},
        TimelineCase{"the video's clock goes on past midnight", 1000,
                     {kMidnight - 700, kMidnight - 650, kMidnight - 325, 0, 325}, 650,
                     {{0, 70}, {70, 69}, {139, 70}, {209, 70}}}));

// A GIF counts hundredths of a second. At -S1 a frame lasts 65 units, 13.9 ms, so the delays
// mix 1 and 2; summed, they stay within half a hundredth of the true time at every frame.
TEST(VideoTimeline, GifDelaysNeverDriftFromTheTrueTime) {
  for (const int32_t speed : {65, 130, 325, 6435}) {
    VideoTimeline timeline(100);
    int64_t sum = 0;
    int32_t t = 1000;
    timeline.Presented(t - 3);  // frame 1
    timeline.Presented(t);      // frame 2, where the video starts
    for (int frame = 0; frame < 2000; ++frame) {
      // Now and then a frame is a unit late, as a slow decode makes it.
      t += speed + (frame % 7 == 3 ? 1 : 0);
      const auto f = timeline.Presented(t);
      ASSERT_TRUE(f) << speed << " frame " << frame;
      EXPECT_EQ(f->pts, sum);
      sum += f->duration;
      const double trueSeconds = (t - 1000) * kClockUnitSeconds;
      ASSERT_LE(std::abs(sum / 100.0 - trueSeconds), 0.005) << speed << " frame " << frame;
    }
  }
}

TEST(VideoTimeline, VideoUnitsRoundToTheNearest) {
  EXPECT_EQ(VideoTimeline(1193182).VideoUnits(325), 325 * 256);
  EXPECT_EQ(VideoTimeline(1000).VideoUnits(0), 0);
  EXPECT_EQ(VideoTimeline(1000).VideoUnits(2), 0);     // 0.43 ms
  EXPECT_EQ(VideoTimeline(1000).VideoUnits(3), 1);     // 0.64 ms
  EXPECT_EQ(VideoTimeline(100).VideoUnits(4660), 100);  // 0.99982 s
  // A whole day of ClockTime, in ten-thousandths of a second, without overflow.
  EXPECT_EQ(VideoTimeline(10000).VideoUnits(kMidnight), 863998530);
}

TEST(VideoFormat, ChosenByTheExtensionInAnyCase) {
  struct Case {
    const char* path;
    std::optional<VideoFormat> format;
  };
  for (const Case& c : std::vector<Case>{{"out.mkv", VideoFormat::Mkv},
                                         {"a/b/OUT.MKV", VideoFormat::Mkv},
                                         {"x.Gif", VideoFormat::Gif},
                                         {"x.apng", VideoFormat::Apng},
                                         {"x.mp4", VideoFormat::Mp4},
                                         {"x.WebM", VideoFormat::Webm},
                                         {"frames", std::nullopt},
                                         {"x.png", std::nullopt},
                                         {"x.mp4.d", std::nullopt},
                                         {"videos.mkv/", std::nullopt},
                                         {".gif", std::nullopt}}) {
    EXPECT_EQ(VideoFormatOf(c.path), c.format) << c.path;
  }
  EXPECT_TRUE(VideoIsScaled(VideoFormat::Mp4));
  EXPECT_TRUE(VideoIsScaled(VideoFormat::Webm));
  EXPECT_FALSE(VideoIsScaled(VideoFormat::Gif));
}

// With FFmpeg's libraries the file is opened, and the failure is the file system's; without
// them, the encoder gives the reason they cannot be loaded.
TEST(VideoEncoder, SaysWhyItCannotOpen) {
  const std::filesystem::path nowhere = std::filesystem::temp_directory_path() / "fliplay-no-such-folder" / "out.mkv";
  std::string error;
  EXPECT_EQ(OpenVideoEncoder(nowhere, VideoFormat::Mkv, kSharingSize, error), nullptr);
  std::string whyNoLibraries;
  if (LoadVideoLibraries(whyNoLibraries)) {
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  } else {
    EXPECT_EQ(error, whyNoLibraries);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace fliplay::host
