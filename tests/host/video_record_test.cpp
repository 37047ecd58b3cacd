#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fli_fixture.h"
#include "host/outputs/video_record.h"
#include "fli_writer.h"
#include "host/outputs/gif_writer.h"
#include "host/outputs/png_record.h"
#include "host/picture.h"
#include "playback_harness.h"
#include "png_picture.h"
#include "process.h"

// Videos recorded by the built player, checked from outside with FFmpeg's own ffprobe and
// ffmpeg and by reading the GIF and APNG files' timing fields.
namespace fliplay {
namespace {

namespace fs = std::filesystem;
using tools::Bytes;

// One ClockTime unit in seconds: 256 PIT input clocks of 1/1,193,182 s.
constexpr double kClockUnitSeconds = 256.0 / 1193182.0;
constexpr std::size_t kRgbFrameBytes = 320 * 200 * 3;

Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// The ClockTime of each frame line of a trace.
std::vector<int64_t> FrameTimes(const fs::path& trace) {
  std::vector<int64_t> times;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("{\"event\":\"frame\"")) continue;
    times.push_back(std::stoll(line.substr(line.find("\"t\":") + 4)));
  }
  return times;
}

// Why the player cannot write videos here (a build without FFmpeg's headers, a machine without
// its libraries); empty when it can.
std::string WhyNoVideos() {
  std::string why;
  return host::LoadVideoLibraries(why) ? std::string() : why;
}

testing::ProcessResult Fliplay(const fs::path& dir, std::vector<std::string> args) {
  return testing::RunProcess(FLIPLAY_BINARY, args, dir);
}

// A program found on PATH: FFmpeg's tools.
testing::ProcessResult Tool(const std::string& name, std::vector<std::string> args) {
  args.insert(args.begin(), name);
  return testing::RunProcess("/usr/bin/env", args);
}

// --- Our writer's animations -----------------------------------------------------------------

tools::Picture Pattern(int seed) {
  tools::Picture p;
  for (int e = 0; e < 256; ++e) {
    p.palette[e] = {static_cast<uint8_t>((e + seed) & 63), static_cast<uint8_t>((e * 3) & 63),
                    static_cast<uint8_t>((63 - e) & 63)};
  }
  for (int y = 0; y < tools::kHeight; ++y) {
    for (int x = 0; x < tools::kWidth; ++x) {
      p.pixels[y * tools::kWidth + x] = static_cast<uint8_t>((x / (4 + seed) + y / 3 + seed * 17) & 255);
    }
  }
  return p;
}

// Every chunk type and a frame without chunks: a palette and a byte-run picture, a palette
// change and a line delta, black, a raw picture, nothing, and the ring frame back to the first.
Bytes EveryChunkType() {
  const tools::Picture first = Pattern(0);
  tools::Picture second = first;
  for (int i = 10; i < 30; ++i) second.palette[i] = {63, static_cast<uint8_t>(i), 0};
  for (int y = 50; y < 90; ++y) {
    for (int x = 100; x < 180; ++x) second.pixels[y * tools::kWidth + x] = 20;
  }
  const tools::Picture raw = Pattern(3);
  std::vector<Bytes> frames = {
      tools::Frame({tools::ColorChunk(tools::ColorChanges(nullptr, first.palette)), tools::BrunChunk(first.pixels)}),
      tools::Frame({tools::ColorChunk(tools::ColorChanges(&first.palette, second.palette)),
                    tools::LcChunk(first.pixels, second.pixels)}),
      tools::Frame({tools::BlackChunk()}),
      tools::Frame({tools::CopyChunk(raw.pixels)}),
      tools::Frame({}),
      tools::Frame({tools::ColorChunk(tools::ColorChanges(&second.palette, first.palette)),
                    tools::BrunChunk(first.pixels)}),
  };
  return tools::AnimationFile(frames, 5, 3);
}

struct Animation {
  const char* name;
  Bytes (*make)();
  int frameCount;
  // The size of its MP4 and WebM; one animation keeps the default, the others are small and
  // quick to encode.
  int sharedWidth, sharedHeight;
};

const Animation kAnimations[] = {
    // A bar that moves and a palette entry that changes on every frame, at -S1 speed: GIF
    // delays of 1 and 2 hundredths.
    {"palette", [] { return tools::WriteAnimation(testing::MovingBar(5), 1); }, 5, 1600, 1200},
    {"chunks", EveryChunkType, 5, 320, 240},
    {"one-frame", [] { return tools::WriteAnimation({Pattern(1)}, 5); }, 1, 400, 300},
};

// --- Reading the results ---------------------------------------------------------------------

// The pictures of a --record folder as 8-bit RGB, frame 1 first.
std::vector<Bytes> RecordedRgb(const fs::path& folder, std::vector<tools::Palette>* palettes = nullptr) {
  std::vector<Bytes> frames;
  for (int n = 1;; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%06d.png", n);
    if (!fs::exists(folder / name)) break;
    const tools::Picture p = tools::ReadPngPicture(folder / name);
    if (palettes) palettes->push_back(p.palette);
    Bytes rgb;
    rgb.reserve(kRgbFrameBytes);
    for (uint8_t index : p.pixels) {
      for (uint8_t v : p.palette[index]) rgb.push_back(static_cast<uint8_t>((v << 2) | (v >> 4)));
    }
    frames.push_back(std::move(rgb));
  }
  return frames;
}

// Every frame of a video as ffmpeg decodes it, to 8-bit RGB, none added or dropped.
std::vector<Bytes> DecodedRgb(const fs::path& video) {
  const auto r = Tool("ffmpeg", {"-v", "error", "-i", video.string(), "-fps_mode", "passthrough", "-f", "rawvideo",
                                 "-pix_fmt", "rgb24", "-"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out.size() % kRgbFrameBytes, 0u);
  std::vector<Bytes> frames;
  for (std::size_t at = 0; at + kRgbFrameBytes <= r.out.size(); at += kRgbFrameBytes) {
    frames.emplace_back(r.out.begin() + static_cast<std::ptrdiff_t>(at),
                        r.out.begin() + static_cast<std::ptrdiff_t>(at + kRgbFrameBytes));
  }
  return frames;
}

struct Probe {
  std::string codec, aspect;
  int width = 0, height = 0;
  int64_t timeBaseNum = 0, timeBaseDen = 1;
  double duration = -1;
  std::vector<int64_t> pts;
};

Probe ProbeVideo(const fs::path& video) {
  const auto r = Tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=codec_name,width,height,display_aspect_ratio,time_base:format=duration:"
                                  "frame=pts",
                                  "-of", "default=noprint_wrappers=1", video.string()});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  Probe p;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") p.codec = value;
    if (key == "display_aspect_ratio") p.aspect = value;
    if (key == "width") p.width = std::stoi(value);
    if (key == "height") p.height = std::stoi(value);
    if (key == "time_base") {
      p.timeBaseNum = std::stoll(value.substr(0, value.find('/')));
      p.timeBaseDen = std::stoll(value.substr(value.find('/') + 1));
    }
    if (key == "duration") p.duration = std::stod(value);
    if (key == "pts") p.pts.push_back(std::stoll(value));
  }
  return p;
}

// A GIF's frame delays (hundredths) and how many of its images carry a colour table of their
// own; `ok` false when the blocks do not parse.
struct GifTiming {
  bool ok = false;
  std::vector<int> delays;
  std::vector<bool> localTable;  // of each image
  int transparentImages = 0;
  std::vector<std::array<int, 4>> images;  // each image's left, top, width and height
};

GifTiming ReadGif(const Bytes& d) {
  GifTiming g;
  auto have = [&](std::size_t at, std::size_t n) { return at <= d.size() && n <= d.size() - at; };
  auto subBlocks = [&](std::size_t at) {
    while (have(at, 1) && d[at] != 0) at += 1 + d[at];
    return at + 1;
  };
  if (!have(0, 13) || std::string(d.begin(), d.begin() + 6) != "GIF89a") return g;
  std::size_t at = 13;
  if (d[10] & 0x80) at += 3u << ((d[10] & 7) + 1);
  while (have(at, 1)) {
    if (d[at] == 0x3B) {
      g.ok = true;
      return g;
    }
    if (d[at] == 0x21 && have(at, 2)) {
      if (d[at + 1] == 0xF9 && have(at, 8)) {
        g.delays.push_back(d[at + 4] | d[at + 5] << 8);
        g.transparentImages += d[at + 3] & 1;
      }
      at = subBlocks(at + 2);
    } else if (d[at] == 0x2C && have(at, 10)) {
      const uint8_t flags = d[at + 9];
      g.localTable.push_back((flags & 0x80) != 0);
      auto le16 = [&](std::size_t field) { return d[at + field] | d[at + field + 1] << 8; };
      g.images.push_back({le16(1), le16(3), le16(5), le16(7)});
      at += 10;
      if (flags & 0x80) at += 3u << ((flags & 7) + 1);
      at = subBlocks(at + 1);  // after the LZW code size
    } else {
      return g;
    }
  }
  return g;
}

// An APNG's frame delays (numerator, denominator) and its play count.
struct ApngTiming {
  bool ok = false;
  std::vector<std::pair<int, int>> delays;
  uint32_t plays = 1;
};

ApngTiming ReadApng(const Bytes& d) {
  ApngTiming a;
  auto be32 = [&](std::size_t at) { return uint32_t{d[at]} << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3]; };
  std::size_t at = 8;
  while (at <= d.size() && d.size() - at >= 12) {
    const uint32_t length = be32(at);
    if (length > d.size() - at - 12) return a;
    const std::string type(d.begin() + static_cast<std::ptrdiff_t>(at + 4), d.begin() + static_cast<std::ptrdiff_t>(at + 8));
    const std::size_t data = at + 8;
    if (type == "acTL" && length >= 8) a.plays = be32(data + 4);
    if (type == "fcTL" && length >= 26) a.delays.push_back({d[data + 20] << 8 | d[data + 21], d[data + 22] << 8 | d[data + 23]});
    if (type == "IEND") a.ok = true;
    at += 12 + length;
  }
  return a;
}

// --- The table: every animation in every format ----------------------------------------------

class VideoRecordingTest : public ::testing::TestWithParam<std::tuple<int, std::string>> {};

TEST_P(VideoRecordingTest, ShowsWhatWasOnTheScreenWhenItWasThere) {
  if (const std::string why = WhyNoVideos(); !why.empty()) GTEST_SKIP() << why;
  const Animation& animation = kAnimations[std::get<0>(GetParam())];
  const std::string extension = std::get<1>(GetParam());
  SCOPED_TRACE(std::string(animation.name) + " as " + extension);
  testing::TempDir dir;
  dir.Write("ANIM.FLI", animation.make());
  const std::string video = "out." + extension;
  // A key long after the passes keeps a fault from looping for ever.
  const std::vector<std::string> run = {"--display=none", "--clock=virtual", "--passes=2", "--keys=f200:esc"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = run;
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("anim");
    return args;
  };
  const auto pngRun = Fliplay(dir.Path(), with({"--record=frames", "--trace=frames.jsonl"}));
  ASSERT_EQ(pngRun.exitStatus, 0) << pngRun.err;
  std::vector<std::string> record = {"--record=" + video, "--trace=video.jsonl"};
  const bool shared = extension == "mp4" || extension == "webm";
  if (shared && animation.sharedWidth != 1600) {
    record.push_back("--record-scale=" + std::to_string(animation.sharedWidth) + "x" +
                     std::to_string(animation.sharedHeight));
  }
  const auto videoRun = Fliplay(dir.Path(), with(record));
  ASSERT_EQ(videoRun.exitStatus, 0) << videoRun.err;
  EXPECT_EQ(videoRun.out, "");
  EXPECT_EQ(videoRun.err, "");
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.Path())) files.insert(entry.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"ANIM.FLI", "frames", "frames.jsonl", "video.jsonl", video}));

  // Frame 1, then two passes of FrameCount frames; frame 1 is no frame of the video, which
  // starts with frame 2 and gives each later frame the moment it was presented.
  const std::vector<int64_t> t = FrameTimes(dir.Path() / "video.jsonl");
  ASSERT_EQ(t, FrameTimes(dir.Path() / "frames.jsonl"));
  const std::size_t videoFrames = 2 * static_cast<std::size_t>(animation.frameCount);
  ASSERT_EQ(t.size(), 1 + videoFrames);
  for (std::size_t k = 2; k < t.size(); ++k) ASSERT_GT(t[k], t[k - 1]);
  auto seconds = [&](std::size_t k) { return (t[k] - t[1]) * kClockUnitSeconds; };
  // The last frame lasts one frame period, the time between the last two.
  const double endSeconds = seconds(t.size() - 1) + (t.back() - t[t.size() - 2]) * kClockUnitSeconds;

  const fs::path out = dir.Path() / video;
  std::vector<tools::Palette> palettes;
  const std::vector<Bytes> recorded = RecordedRgb(dir.Path() / "frames", &palettes);
  ASSERT_EQ(recorded.size(), t.size());
  if (extension == "mkv" || extension == "gif" || extension == "apng") {
    const std::vector<Bytes> decoded = DecodedRgb(out);
    ASSERT_EQ(decoded.size(), videoFrames);
    for (std::size_t k = 0; k < decoded.size(); ++k) EXPECT_TRUE(decoded[k] == recorded[k + 1]) << "video frame " << k;
  }
  if (extension == "mkv" || extension == "mp4" || extension == "webm") {
    const Probe p = ProbeVideo(out);
    ASSERT_EQ(p.pts.size(), videoFrames);
    for (std::size_t k = 0; k < videoFrames; ++k) {
      if (extension == "mp4") {
        // The PIT's clock is the time base: exact.
        ASSERT_EQ(p.timeBaseDen, 1193182);
        EXPECT_EQ(p.pts[k] * p.timeBaseNum, (t[k + 1] - t[1]) * 256) << "video frame " << k;
      } else {
        ASSERT_EQ(p.timeBaseDen, 1000);
        EXPECT_NEAR(static_cast<double>(p.pts[k]) / 1000, seconds(k + 1), 0.0005 + 1e-9) << "video frame " << k;
      }
    }
    EXPECT_NEAR(p.duration, endSeconds, 0.001 + 1e-6);
    EXPECT_EQ(p.aspect, "4:3");
    if (extension == "mkv") {
      EXPECT_EQ(p.codec, "ffv1");
      EXPECT_EQ(p.width, 320);
      EXPECT_EQ(p.height, 200);
    } else {
      EXPECT_EQ(p.codec, extension == "mp4" ? "h264" : "vp9");
      EXPECT_EQ(p.width, animation.sharedWidth);
      EXPECT_EQ(p.height, animation.sharedHeight);
    }
  }
  if (extension == "gif") {
    const GifTiming g = ReadGif(ReadFile(out));
    ASSERT_TRUE(g.ok);
    ASSERT_EQ(g.delays.size(), videoFrames);
    ASSERT_EQ(g.localTable.size(), videoFrames);
    EXPECT_EQ(g.transparentImages, 0);
    int sum = 0;
    for (std::size_t k = 0; k < videoFrames; ++k) {
      sum += g.delays[k];
      EXPECT_LE(std::abs(sum / 100.0 - (k + 1 < videoFrames ? seconds(k + 2) : endSeconds)), 0.005 + 1e-9)
          << "after video frame " << k;
    }
    // The file's palette is the first frame's; a later frame brings one of its own exactly when
    // its palette is another.
    for (std::size_t k = 1; k < videoFrames; ++k) {
      EXPECT_EQ(g.localTable[k], palettes[k + 1] != palettes[1]) << "video frame " << k;
    }
  }
  if (extension == "apng") {
    const ApngTiming a = ReadApng(ReadFile(out));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.plays, 0u);  // loops, as the player does
    ASSERT_EQ(a.delays.size(), videoFrames);
    double sum = 0;
    for (std::size_t k = 0; k < videoFrames; ++k) {
      ASSERT_GT(a.delays[k].second, 0);
      sum += static_cast<double>(a.delays[k].first) / a.delays[k].second;
      EXPECT_NEAR(sum, k + 1 < videoFrames ? seconds(k + 2) : endSeconds, 0.00005 + 1e-9) << "after video frame " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoRecordingTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kAnimations))),
                                            ::testing::Values("mkv", "gif", "apng", "mp4", "webm")));

// --- Ways a recording fails or is cut short ---------------------------------------------------

// The names in a folder, but for the animation.
std::set<std::string> FilesBeside(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename() != "ANIM.FLI") names.insert(entry.path().filename().string());
  }
  return names;
}

struct FailureCase {
  const char* what;
  const char* shellBefore;  // run by the shell before fliplay, in the same process
  const char* record;
  const char* dosArguments;
  int exitStatus;
  const char* stderrHas;  // "" when standard error stays empty
  const char* stays = "";  // what shellBefore made, left as it was
};

class VideoFailureTest : public ::testing::TestWithParam<FailureCase> {};

// A recording that cannot be made or written ends with 70 and a line naming the file, and
// leaves no file, not even the temporary one; a run with nothing to show leaves none either.
TEST_P(VideoFailureTest, LeavesNoFile) {
  if (const std::string why = WhyNoVideos(); !why.empty()) GTEST_SKIP() << why;
  const FailureCase& c = GetParam();
  testing::TempDir dir;
  dir.Write("ANIM.FLI", tools::WriteAnimation(testing::MovingBar(5), 1));
  const std::string script = std::string(c.shellBefore) + " exec '" + FLIPLAY_BINARY +
                             "' --display=none --clock=virtual --record=" + c.record + " " + c.dosArguments;
  const auto r = testing::RunProcess("/bin/sh", {"-c", script}, dir.Path());
  EXPECT_EQ(r.exitStatus, c.exitStatus) << c.what << ": " << r.err;
  if (*c.stderrHas) {
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << c.what << ": " << r.err;
  } else {
    EXPECT_EQ(r.err, "") << c.what;
  }
  std::set<std::string> stays;
  if (*c.stays) stays.insert(c.stays);
  EXPECT_EQ(FilesBeside(dir.Path()), stays) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoFailureTest,
    ::testing::Values(
        FailureCase{"no such folder", "", "missing/out.gif", "--passes=1 anim", 70,
                    "cannot create the video missing/out.gif"},
        // A file size limit makes a write fail partway: the player ignores SIGXFSZ, so the write
        // fails with EFBIG and nothing is left under the video's name.
        FailureCase{"a write fails", "ulimit -f 100;", "out.mkv", "--passes=300 anim", 70,
                    "cannot write the video out.mkv: File too large"},
        FailureCase{"a GIF write fails", "ulimit -f 100;", "out.gif", "--passes=300 anim", 70,
                    "cannot write the video out.gif: File too large"},
        // A picture or video format fliplay does not write is refused before anything is made.
        FailureCase{"a format not written", "", "out.AVI", "anim", 64,
                    "names a format fliplay does not write; it writes .mkv .gif .apng .mp4 .webm videos"},
        FailureCase{"a picture format", "", "frame.png", "anim", 64, "or a folder of PNGs"},
        FailureCase{"the program ends before a frame", "", "out.mp4", "-i anim", 0, ""},
        FailureCase{"no animation to play", "", "out.apng", "missing", 0, "ERRor!"}));

// A name without an extension, one ending in /, and a folder that stands (whatever its name)
// are folders of PNGs; in virtual time, a run that only writes plays one pass: frame 1 and the
// five frames of the pass.
TEST(VideoRecording, AFolderNameIsAFolderOfPngsAndAVirtualRunPlaysOnePass) {
  testing::TempDir dir;
  dir.Write("ANIM.FLI", tools::WriteAnimation(testing::MovingBar(5), 1));
  fs::create_directory(dir.Path() / "made.mkv");
  for (const std::string record : {"out/", "frames", "made.mkv", "v.webm/"}) {
    const auto r = testing::RunProcess(FLIPLAY_BINARY, {"--display=none", "--clock=virtual", "--record=" + record, "anim"},
                                       dir.Path());
    EXPECT_EQ(r.exitStatus, 0) << record << ": " << r.err;
    std::set<std::string> frames;
    for (const auto& entry : fs::directory_iterator(dir.Path() / record)) frames.insert(entry.path().filename().string());
    EXPECT_EQ(frames, (std::set<std::string>{"000001.png", "000002.png", "000003.png", "000004.png", "000005.png",
                                             "000006.png"}))
        << record;
  }
  if (!WhyNoVideos().empty()) return;
  const auto r = testing::RunProcess(FLIPLAY_BINARY, {"--display=none", "--clock=virtual", "--record=v.mkv",
                                                      "--trace=t.jsonl", "anim"}, dir.Path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(FrameTimes(dir.Path() / "t.jsonl").size(), 6u);
  EXPECT_EQ(ProbeVideo(dir.Path() / "v.mkv").pts.size(), 5u);  // the video starts at frame 2
}

// A video whose name is as long as the file system takes is made (its temporary is shortened,
// not its name), and a .part a killed run left beside a name goes when a later run makes it.
TEST(VideoRecording, ALongNameRecordsAndAKilledRunsTemporaryGoesWithTheNextVideo) {
  if (const std::string why = WhyNoVideos(); !why.empty()) GTEST_SKIP() << why;
  testing::TempDir dir;
  dir.Write("ANIM.FLI", tools::WriteAnimation(testing::MovingBar(5), 1));
  const std::string longName = std::string(250, 'v') + ".mkv";
  const auto r = testing::RunProcess(FLIPLAY_BINARY, {"--display=none", "--clock=virtual", "--record=" + longName, "anim"},
                                     dir.Path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(FilesBeside(dir.Path()), std::set<std::string>{longName});
  fs::remove(dir.Path() / longName);

  // A run killed while it records leaves its temporary; the next run of that name removes it.
  const std::string script = std::string("'") + FLIPLAY_BINARY +
                             "' --display=none --clock=virtual --passes=1000000 --record=v.mkv anim & pid=$!; i=0; "
                             "while [ -z \"$(ls -A | grep part)\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
                             "sleep 0.2; kill -KILL $pid; wait $pid; ls -A";
  const auto killed = testing::RunProcess("/bin/sh", {"-c", script}, dir.Path());
  ASSERT_NE(killed.out.find(".part"), std::string::npos) << killed.out;
  const auto next = testing::RunProcess(FLIPLAY_BINARY, {"--display=none", "--clock=virtual", "--record=v.mkv", "anim"},
                                        dir.Path());
  EXPECT_EQ(next.exitStatus, 0) << next.err;
  EXPECT_EQ(FilesBeside(dir.Path()), std::set<std::string>{"v.mkv"});
}

// Records `video` of a run of a million passes and sends it `signal` once the trace shows 20 frames (or
// after 20 s).
testing::ProcessResult SignalAfterFrames(const fs::path& dir, const std::string& video, const char* signal) {
  const std::string script = std::string("ulimit -c 0; '") + FLIPLAY_BINARY +
                             "' --display=none --clock=virtual --passes=1000000 --trace=trace.jsonl --record=" + video +
                             " anim & pid=$!; n=0; i=0; while [ \"$n\" -lt 20 ] && [ $i -lt 400 ]; do sleep 0.05; "
                             "i=$((i+1)); n=$(grep -c frame trace.jsonl 2>/dev/null); n=${n:-0}; done; "
                             "kill -" + signal + " $pid; wait $pid";
  return testing::RunProcess("/bin/sh", {"-c", script}, dir);
}

// A signal ends the run where it is: the video so far is complete and playable.
TEST(VideoRecording, AnInterruptedRunLeavesAPlayableFile) {
  if (const std::string why = WhyNoVideos(); !why.empty()) GTEST_SKIP() << why;
  testing::TempDir dir;
  dir.Write("ANIM.FLI", tools::WriteAnimation(testing::MovingBar(5), 1));
  for (const std::string video : {"out.mkv", "out.gif"}) {
    const auto r = SignalAfterFrames(dir.Path(), video, "TERM");
    EXPECT_EQ(r.exitStatus, 128 + SIGTERM) << r.err;
    EXPECT_EQ(FilesBeside(dir.Path()), (std::set<std::string>{video, "trace.jsonl"}));
    const auto decoded = Tool("ffmpeg", {"-v", "error", "-xerror", "-i", (dir.Path() / video).string(), "-f", "null", "-"});
    EXPECT_EQ(decoded.exitStatus, 0) << video << ": " << decoded.err;
    EXPECT_EQ(decoded.err, "") << video;
    const std::size_t frames = video == "out.gif" ? ReadGif(ReadFile(dir.Path() / video)).delays.size()
                                                  : ProbeVideo(dir.Path() / video).pts.size();
    EXPECT_GE(frames + 1, FrameTimes(dir.Path() / "trace.jsonl").size()) << video;
    EXPECT_GE(frames, 19u) << video;
    fs::remove(dir.Path() / video);
    fs::remove(dir.Path() / "trace.jsonl");
  }
}

// A process that ends at once (a program error's signal, after which nothing may be finished)
// leaves no video, not even the temporary file, and still writes the trace's exit event.
TEST(VideoRecording, AProcessEndedAtOnceLeavesNoVideo) {
  if (const std::string why = WhyNoVideos(); !why.empty()) GTEST_SKIP() << why;
  testing::TempDir dir;
  dir.Write("ANIM.FLI", tools::WriteAnimation(testing::MovingBar(5), 1));
  const auto r = SignalAfterFrames(dir.Path(), "out.mkv", "ABRT");
  EXPECT_EQ(r.exitStatus, 128 + SIGABRT) << r.err;
  EXPECT_EQ(FilesBeside(dir.Path()), std::set<std::string>{"trace.jsonl"});
  const Bytes trace = ReadFile(dir.Path() / "trace.jsonl");
  EXPECT_NE(std::string(trace.begin(), trace.end()).find("\"event\":\"exit\""), std::string::npos);
  // A folder of PNGs keeps its whole frames, and no frame's temporary.
  fs::remove(dir.Path() / "trace.jsonl");
  const auto frames = SignalAfterFrames(dir.Path(), "frames", "ABRT");
  EXPECT_EQ(frames.exitStatus, 128 + SIGABRT) << frames.err;
  std::size_t pictures = 0;
  for (const auto& entry : fs::directory_iterator(dir.Path() / "frames")) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(host::FrameRecorder::IsFrameName(name)) << name;
    ++pictures;
  }
  EXPECT_GE(pictures, 1u);  // the first is written before the run goes on; the others may lag
}

// --- fliplay's own GIF writer, given pictures made here --------------------------------------

constexpr int kWidth = 320, kHeight = 200;

// A picture, its DAC and how long the GIF shows it (hundredths).
struct GifFrame {
  Bytes pixels = Bytes(kWidth * kHeight, 0);
  machine::Palette dac{};
  int64_t duration = 1;
};

// A DAC whose entries 128 to 255 repeat 0 to 127: two indices for each colour.
machine::Palette Dac(int seed) {
  machine::Palette dac{};
  for (int e = 0; e < 256; ++e) {
    const int c = e & 127;
    dac[static_cast<std::size_t>(e)] = {static_cast<uint8_t>((c + seed) & 63), static_cast<uint8_t>((c * 5) & 63),
                                        static_cast<uint8_t>(((c >> 1) ^ seed) & 63)};
  }
  return dac;
}

Bytes Noise(uint32_t seed) {
  Bytes pixels(kWidth * kHeight);
  for (uint8_t& p : pixels) {
    seed = seed * 1103515245u + 12345u;
    p = static_cast<uint8_t>(seed >> 16);
  }
  return pixels;
}

Bytes ExpectedRgb(const GifFrame& f) {
  Bytes rgb;
  rgb.reserve(kRgbFrameBytes);
  for (uint8_t index : f.pixels) {
    for (uint8_t v : f.dac[index]) rgb.push_back(host::Widen6(v));
  }
  return rgb;
}

// Writes the frames through the recorder's GIF encoder, one after another; the error of the
// first write that fails, empty when all went.
std::string WriteGif(const fs::path& file, const std::vector<GifFrame>& frames) {
  std::string error;
  const auto encoder = host::OpenVideoEncoder(file, host::VideoFormat::Gif, host::kSharingSize, error);
  if (!encoder) return error;
  int64_t pts = 0;
  for (const GifFrame& f : frames) {
    const host::Picture picture{std::span<const uint8_t, host::kPicturePixels>(f.pixels.data(), host::kPicturePixels),
                                f.dac};
    if (!encoder->Write(picture, {pts, f.duration}, error)) return error;
    pts += f.duration;
  }
  return encoder->Close(error) ? std::string() : error;
}

// Every frame as Pillow decodes it, to 8-bit RGB: a second decoder beside ffmpeg's.
std::vector<Bytes> PillowRgb(const fs::path& gif) {
  const char* script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "while True:\n"
      "    sys.stdout.buffer.write(im.convert('RGB').tobytes())\n"
      "    try:\n"
      "        im.seek(im.tell() + 1)\n"
      "    except EOFError:\n"
      "        break\n";
  const auto r = testing::RunProcess("/usr/bin/python3", {"-c", script, gif.string()});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::vector<Bytes> frames;
  for (std::size_t at = 0; at + kRgbFrameBytes <= r.out.size(); at += kRgbFrameBytes) {
    frames.emplace_back(r.out.begin() + static_cast<std::ptrdiff_t>(at),
                        r.out.begin() + static_cast<std::ptrdiff_t>(at + kRgbFrameBytes));
  }
  return frames;
}

// Both decoders give every frame's picture exactly.
void ExpectDecodesTo(const fs::path& gif, const std::vector<GifFrame>& frames) {
  std::vector<Bytes> expected;
  for (const GifFrame& f : frames) expected.push_back(ExpectedRgb(f));
  for (const auto& [decoder, decoded] : {std::pair{"ffmpeg", DecodedRgb(gif)}, std::pair{"Pillow", PillowRgb(gif)}}) {
    ASSERT_EQ(decoded.size(), expected.size()) << decoder;
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_TRUE(decoded[k] == expected[k]) << decoder << ", frame " << k;
  }
}

// Each frame draws what changed since the one before, with the file's colours or a table of its
// own, for its own time; the file loops for ever.
TEST(GifWriter, EveryFrameDecodesToItsPictureForItsTime) {
  testing::TempDir dir;
  std::vector<GifFrame> frames(8);
  // Noise: about 55,000 codes, so the table of 4096 fills and starts again many times.
  frames[0] = {Noise(1), Dac(0), 7};
  // A rectangle of new pixels.
  frames[1] = frames[0];
  for (int y = 50; y < 80; ++y) {
    for (int x = 100; x < 140; ++x) frames[1].pixels[static_cast<std::size_t>(y * kWidth + x)] = 3;
  }
  frames[1].duration = 1;
  // Nothing changed, for 2.5 s.
  frames[2] = frames[1];
  frames[2].duration = 250;
  // Only an index changed, to another of the same colour: nothing to see either.
  frames[3] = frames[2];
  frames[3].pixels[20 * kWidth + 10] ^= 128;
  frames[3].duration = 2;
  // Another palette, the same indices: every pixel drawn again, with a table of its own.
  frames[4] = frames[3];
  frames[4].dac = Dac(1);
  frames[4].duration = 3;
  // That palette kept: only the changed pixel, still with its own table.
  frames[5] = frames[4];
  frames[5].pixels.back() = 77;
  frames[5].duration = 4;
  // Back to the first palette: the file's table, the whole picture.
  frames[6] = frames[5];
  frames[6].dac = Dac(0);
  frames[6].duration = 5;
  // One colour everywhere: a few long strings.
  frames[7] = {Bytes(kWidth * kHeight, 200), Dac(0), 6};

  const fs::path gif = dir.Path() / "out.gif";
  ASSERT_EQ(WriteGif(gif, frames), "");
  ExpectDecodesTo(gif, frames);

  const Bytes d = ReadFile(gif);
  ASSERT_GE(d.size(), 13u + 768 + 19);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 6), "GIF89a");
  EXPECT_EQ(d[6] | d[7] << 8, 320);
  EXPECT_EQ(d[8] | d[9] << 8, 200);
  EXPECT_EQ(d[10], 0xF7) << "a global table of 256 colours";
  Bytes firstColours(256 * 3);
  for (std::size_t e = 0; e < 256; ++e) {
    for (std::size_t c = 0; c < 3; ++c) firstColours[e * 3 + c] = host::Widen6(Dac(0)[e][c]);
  }
  EXPECT_TRUE(Bytes(d.begin() + 13, d.begin() + 13 + 768) == firstColours) << "the first frame's colours";
  // The application extension NETSCAPE2.0: its sub-block 1 with 0 repetitions, for ever.
  const Bytes loop = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  EXPECT_TRUE(Bytes(d.begin() + 13 + 768, d.begin() + 13 + 768 + 19) == loop) << "loops for ever";

  const GifTiming g = ReadGif(d);
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(g.delays, (std::vector<int>{7, 1, 250, 2, 3, 4, 5, 6}));
  EXPECT_EQ(g.transparentImages, 0);
  EXPECT_EQ(g.localTable, (std::vector<bool>{false, false, false, false, true, true, false, false}));
  const std::array<int, 4> whole{0, 0, 320, 200}, unchanged{0, 0, 1, 1};
  EXPECT_EQ(g.images, (std::vector<std::array<int, 4>>{whole, {100, 50, 40, 30}, unchanged, unchanged, whole,
                                                        {319, 199, 1, 1}, whole, whole}));
}

// GIF's LZW read strictly, as a decoder must: a clear code first, each code as wide as the table
// then needs, the end code last with only its byte's padding after it. Nothing when the data
// breaks a rule (ffmpeg and Pillow stop at the last pixel, whatever follows).
std::optional<Bytes> ReadLzw(const Bytes& data) {
  std::size_t bit = 0;
  auto code = [&](int width) -> std::optional<uint32_t> {
    if (static_cast<std::size_t>(width) > data.size() * 8 - bit) return std::nullopt;
    uint32_t c = 0;
    for (int i = 0; i < width; ++i, ++bit) c |= ((data[bit / 8] >> (bit % 8)) & 1u) << i;
    return c;
  };
  std::vector<Bytes> table;
  std::optional<Bytes> previous;
  int width = 9;
  auto reset = [&] {
    table.assign(258, {});
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = {static_cast<uint8_t>(i)};
    width = 9;
    previous.reset();
  };
  if (code(9) != 256u) return std::nullopt;
  reset();
  Bytes out;
  for (;;) {
    const std::optional<uint32_t> c = code(width);
    if (!c) return std::nullopt;
    if (*c == 256) {
      reset();
      continue;
    }
    if (*c == 257) break;
    Bytes entry;
    if (*c < 256 || (*c > 257 && *c < table.size())) {
      entry = table[*c];
    } else if (*c == table.size() && previous) {
      entry = *previous;
      entry.push_back((*previous)[0]);
    } else {
      return std::nullopt;
    }
    if (previous && table.size() < 4096) {
      table.push_back(*previous);
      table.back().push_back(entry[0]);
      if (table.size() == (std::size_t{1} << width) && width < 12) ++width;
    }
    out.insert(out.end(), entry.begin(), entry.end());
    previous = std::move(entry);
  }
  if (data.size() * 8 - bit >= 8) return std::nullopt;
  return out;
}

// The LZW data of the pixels, read back strictly.
std::optional<Bytes> LzwRoundTrip(const Bytes& pixels, int width) {
  host::GifLzw lzw;
  Bytes data(host::GifLzw::MaxBytes(pixels.size()));
  const int height = static_cast<int>(pixels.size()) / width;
  data.resize(lzw.Encode(pixels.data(), static_cast<std::size_t>(width), width, height, data.data()));
  return ReadLzw(data);
}

// Pictures that take LZW's strings to their ends, each the first frame of a GIF of its own.
struct LzwCase {
  const char* what;
  Bytes (*pixels)();
};

class GifLzwTest : public ::testing::TestWithParam<LzwCase> {};

TEST_P(GifLzwTest, DecodesExactly) {
  testing::TempDir dir;
  const std::vector<GifFrame> frames = {{GetParam().pixels(), Dac(3), 10}};
  const fs::path gif = dir.Path() / "out.gif";
  ASSERT_EQ(WriteGif(gif, frames), "");
  ExpectDecodesTo(gif, frames);
  EXPECT_EQ(LzwRoundTrip(frames[0].pixels, kWidth), frames[0].pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GifLzwTest,
    ::testing::Values(
        // Every string one or two pixels long: the table fills every ~4,000 pixels.
        LzwCase{"noise", [] { return Noise(7); }},
        // One string grows by a pixel each time, each code the entry made just before it.
        LzwCase{"one colour", [] { return Bytes(kWidth * kHeight, 0); }},
        // Rows that repeat: the table fills with long strings, whose codes cross 9 to 12 bits.
        LzwCase{"ramps", [] {
                  Bytes p(kWidth * kHeight);
                  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i % kWidth + i / kWidth / 7);
                  return p;
                }},
        // Mostly one colour with a noisy band: strings both short and long, the table filled
        // part way by each.
        LzwCase{"banded", [] {
                  Bytes p = Noise(11);
                  for (std::size_t i = 0; i < p.size(); ++i) {
                    if ((i / kWidth) % 40 >= 8) p[i] = 9;
                  }
                  return p;
                }}),
    [](const auto& info) {
      std::string name = info.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// The end code is as wide as the decoder's table needs after the last code. One colour in
// 32,640 pixels is 255 strings of 1 to 255 pixels, the last of which takes the table to 512
// entries, so the end code is the first of 10 bits; around it, and the smallest. After 3,813
// pixels of noise (a full table, a clear code) 39,889 of one colour end so too, with the end
// code's last bit the last of a byte: one of 9 bits would leave the decoder's read short.
TEST(GifLzw, EndsWithTheEndCodeAtTheDecodersWidth) {
  for (const int pixels : {32640, 32639, 32641, 1, 2, 3}) {
    const Bytes one(static_cast<std::size_t>(pixels), 5);
    EXPECT_EQ(LzwRoundTrip(one, pixels % kWidth == 0 ? kWidth : pixels), one) << pixels << " pixels";
  }
  Bytes noiseThenOne = Noise(1);
  noiseThenOne.resize(3813);
  noiseThenOne.insert(noiseThenOne.end(), 39889, 5);
  EXPECT_EQ(LzwRoundTrip(noiseThenOne, static_cast<int>(noiseThenOne.size())), noiseThenOne);
}

// A write that fails says why, as the recording's error then names the file.
TEST(GifWriter, AFailedWriteSaysWhy) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(WriteGif("/dev/full", {{Noise(1), Dac(0), 5}}), "No space left on device");
}

}  // namespace
}  // namespace fliplay
