#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "host/frontends/cp437.h"
#include "host/picture.h"
#include "host/outputs/output_guard.h"
#include "host/outputs/png_record.h"
#include "host/outputs/trace.h"

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

struct PngContents {
  uint32_t width = 0, height = 0;
  int colourType = -1, bitDepth = 0;
  std::vector<png_color> palette;
  std::vector<uint8_t> pixels;
};

// Reads a PNG with libpng as any viewer would; an empty result when it is not one.
bool ReadPngFrom(std::FILE* f, PngContents& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.colourType = png_get_color_type(png, info);
  out.bitDepth = png_get_bit_depth(png, info);
  png_colorp palette = nullptr;
  int entries = 0;
  if (png_get_PLTE(png, info, &palette, &entries)) out.palette.assign(palette, palette + entries);
  png_bytepp rows = png_get_rows(png, info);
  for (uint32_t y = 0; y < out.height; ++y) out.pixels.insert(out.pixels.end(), rows[y], rows[y] + out.width);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

PngContents ReadPng(const fs::path& path) {
  PngContents out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  if (!ReadPngFrom(f, out)) out = PngContents{};
  std::fclose(f);
  return out;
}

fs::path FreshDir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("fliplay_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  return dir;
}

TEST(Widen6, RepeatsTheTopBits) {
  for (const auto& [v, wide] : {std::pair{0, 0}, {1, 4}, {15, 60}, {16, 65}, {32, 130}, {62, 251}, {63, 255}}) {
    EXPECT_EQ(Widen6(static_cast<uint8_t>(v)), wide) << v;
  }
}

TEST(Recording, WritesNumberedIndexedPngsWithTheDacAsPalette) {
  std::array<uint8_t, kPicturePixels> pixels;
  for (int i = 0; i < kPicturePixels; ++i) pixels[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i * 7 + i / 320);
  machine::Palette dac{};
  for (int i = 0; i < 256; ++i) {
    dac[static_cast<std::size_t>(i)] = {static_cast<uint8_t>(i & 63), static_cast<uint8_t>((i >> 2) & 63),
                                        static_cast<uint8_t>(63 - (i & 63))};
  }
  const fs::path dir = FreshDir("record") / "nested";
  FrameRecorder recorder(dir);
  std::string error;
  ASSERT_TRUE(recorder.Prepare(error)) << error;
  const Picture picture{pixels, dac};
  ASSERT_TRUE(recorder.Record(picture, error)) << error;
  pixels[319] = 200;
  ASSERT_TRUE(recorder.Record(picture, error)) << error;
  EXPECT_TRUE(fs::exists(dir / "000001.png"));
  const PngContents second = ReadPng(dir / "000002.png");
  EXPECT_EQ(second.width, 320u);
  EXPECT_EQ(second.height, 200u);
  EXPECT_EQ(second.colourType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(second.bitDepth, 8);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), second.pixels.begin(), second.pixels.end()));
  ASSERT_EQ(second.palette.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    const png_color c = second.palette[static_cast<std::size_t>(i)];
    const auto& d = dac[static_cast<std::size_t>(i)];
    ASSERT_EQ((std::array<int, 3>{c.red, c.green, c.blue}),
              (std::array<int, 3>{(d[0] << 2) | (d[0] >> 4), (d[1] << 2) | (d[1] >> 4), (d[2] << 2) | (d[2] >> 4)}))
        << i;
  }
  EXPECT_EQ(ReadPng(dir / "000001.png").pixels[319], static_cast<uint8_t>(319 * 7));
  EXPECT_EQ(FrameRecorder::FileName(123456), "123456.png");
  fs::remove_all(dir.parent_path());
}

// A picture deflate can shrink is compressed; one it cannot (noise) is stored, as fast as a
// copy, and decodes to the same pixels all the same.
TEST(Recording, StoresAFrameThatDoesNotCompressAndCompressesTheRest) {
  const machine::Palette dac{};
  std::array<uint8_t, kPicturePixels> noise;
  uint32_t state = 12345;
  for (auto& p : noise) {
    state = state * 1103515245u + 12345u;
    p = static_cast<uint8_t>(state >> 24);
  }
  std::array<uint8_t, kPicturePixels> shapes{};
  for (int i = 0; i < kPicturePixels; ++i) shapes[static_cast<std::size_t>(i)] = static_cast<uint8_t>((i % 320) / 40 + (i / 320) / 50);
  for (const auto& [pixels, stored] : {std::pair{&noise, true}, {&shapes, false}}) {
    std::vector<uint8_t> png = EncodeIndexedPng(Picture{*pixels, dac});
    ASSERT_FALSE(png.empty());
    if (stored) {
      EXPECT_GT(png.size(), static_cast<std::size_t>(kPicturePixels)) << "stored, not compressed";
    } else {
      EXPECT_LT(png.size(), std::size_t{4000}) << "compressed";
    }
    std::FILE* f = fmemopen(png.data(), png.size(), "rb");
    ASSERT_NE(f, nullptr);
    PngContents read;
    EXPECT_TRUE(ReadPngFrom(f, read));
    std::fclose(f);
    EXPECT_TRUE(std::equal(pixels->begin(), pixels->end(), read.pixels.begin(), read.pixels.end()));
  }
}

// A frame is written under a temporary name and renamed into place: a file that stood there is
// replaced, not written through (another name of it keeps its bytes), and nothing else is left.
TEST(Recording, ReplacesAFrameFileWholeAndLeavesNoTemporary) {
  std::array<uint8_t, kPicturePixels> pixels{};
  const machine::Palette dac{};
  const fs::path dir = FreshDir("replace");
  fs::create_directories(dir);
  std::ofstream(dir / "kept.bin") << "not a frame";
  fs::create_hard_link(dir / "kept.bin", dir / "000001.png");
  FrameRecorder recorder(dir);
  std::string error;
  ASSERT_TRUE(recorder.Prepare(error)) << error;
  ASSERT_TRUE(recorder.Record(Picture{pixels, dac}, error)) << error;
  std::ifstream kept(dir / "kept.bin");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "not a frame");
  EXPECT_EQ(ReadPng(dir / "000001.png").width, 320u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"000001.png", "kept.bin"}));
  fs::remove_all(dir);
}

TEST(Recording, ReportsAFolderItCannotMake) {
  const fs::path dir = FreshDir("blocked");
  fs::create_directories(dir.parent_path());
  std::ofstream(dir) << "a file in the way";
  FrameRecorder recorder(dir / "frames");
  std::string error;
  EXPECT_FALSE(recorder.Prepare(error));
  EXPECT_NE(error.find("frames"), std::string::npos);
  fs::remove(dir);
}

// A frame the way the machine hands one over, kept by the test.
struct OwnedFrame {
  std::array<uint8_t, kPicturePixels> pixels{};
  machine::Palette dac{};
  Picture View() const { return {pixels, dac}; }
};

// Frames of each kind a recording meets, each with its own palette: noise (where zlib works
// hardest, so workers finish out of order), flat and patterned ones (quick to compress).
std::vector<OwnedFrame> VariedFrames(int count) {
  std::vector<OwnedFrame> frames(static_cast<std::size_t>(count));
  uint32_t random = 12345;
  for (int n = 0; n < count; ++n) {
    OwnedFrame& f = frames[static_cast<std::size_t>(n)];
    for (int i = 0; i < kPicturePixels; ++i) {
      random = random * 1103515245u + 12345u;
      const auto pixel = static_cast<std::size_t>(i);
      switch (n % 3) {
        case 0: f.pixels[pixel] = static_cast<uint8_t>(random >> 24); break;
        case 1: f.pixels[pixel] = static_cast<uint8_t>(n); break;
        default: f.pixels[pixel] = static_cast<uint8_t>((i % kPictureWidth + i / kPictureWidth + n) / 8); break;
      }
    }
    for (int e = 0; e < 256; ++e) {
      f.dac[static_cast<std::size_t>(e)] = {static_cast<uint8_t>((e + n) & 63), static_cast<uint8_t>(e >> 2),
                                            static_cast<uint8_t>(n & 63)};
    }
  }
  return frames;
}

std::vector<uint8_t> FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Records the frames up to the first that fails, overwriting the caller's picture after each
// Record as the machine's next frame does, and finishes as the host does at the end of a run.
// Returns the failure, which Finish repeats; empty when none.
std::string RecordAll(FrameRecorder& recorder, const std::vector<OwnedFrame>& frames) {
  std::string error;
  OwnedFrame shown;
  for (const OwnedFrame& f : frames) {
    shown = f;
    if (!recorder.Record(shown.View(), error)) break;
    shown.pixels.fill(0xEE);
    shown.dac.fill({1, 2, 3});
  }
  const std::string fromRecord = error;
  if (recorder.Finish(error)) return fromRecord;
  if (!fromRecord.empty()) {
    EXPECT_EQ(error, fromRecord);
  }
  return error;
}

// However many workers compress the frames, the folder ends up with the very files the inline
// encoding writes, under their frame names, and nothing else.
TEST(Recording, WorkersWriteTheFilesOfTheInlineEncoding) {
  const std::vector<OwnedFrame> frames = VariedFrames(25);
  std::vector<std::string> expectedNames;
  for (uint32_t n = 1; n <= frames.size(); ++n) expectedNames.push_back(FrameRecorder::FileName(n));
  for (const unsigned workers : {0u, 1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const fs::path dir = FreshDir("workers" + std::to_string(workers));
    FrameRecorder recorder(dir, OutputGuard(), workers);
    std::string error;
    ASSERT_TRUE(recorder.Prepare(error)) << error;
    EXPECT_EQ(RecordAll(recorder, frames), "");
    EXPECT_EQ(Names(dir), expectedNames);
    for (uint32_t n = 1; n <= frames.size(); ++n) {
      EXPECT_EQ(FileBytes(dir / FrameRecorder::FileName(n)), EncodeIndexedPng(frames[n - 1].View())) << "frame " << n;
    }
    fs::remove_all(dir);
  }
}

// A frame that may not be written (its name has become a link to the animation) ends the
// recording there, with or without workers: the frames before it are in place, none after it,
// no temporary is left, the animation keeps its bytes, and the reason is the guard's line, from
// Record or at the latest from Finish, and again from any later Record.
TEST(Recording, AFrameRefusedMidwayEndsTheRecordingThere) {
  const std::vector<OwnedFrame> frames = VariedFrames(14);
  for (const unsigned workers : {0u, 1u, 4u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const fs::path dir = FreshDir("refused" + std::to_string(workers));
    fs::create_directories(dir / "frames");
    std::ofstream(dir / "ANIM.FLI") << "the animation";
    fs::create_symlink(dir / "ANIM.FLI", dir / "frames" / "000007.png");
    const OutputGuard guard(dir / "ANIM.FLI");
    const std::string refusal = guard.Refusal("the frame", dir / "frames" / "000007.png");
    ASSERT_NE(refusal, "");

    FrameRecorder recorder(dir / "frames", guard, workers);
    std::string error;
    ASSERT_TRUE(recorder.Prepare(error)) << error;
    EXPECT_EQ(RecordAll(recorder, frames), refusal);
    EXPECT_FALSE(recorder.Record(frames[0].View(), error));
    EXPECT_EQ(error, refusal);

    EXPECT_EQ(Names(dir / "frames"), (std::vector<std::string>{"000001.png", "000002.png", "000003.png", "000004.png",
                                                               "000005.png", "000006.png", "000007.png"}));
    for (uint32_t n = 1; n <= 6; ++n) {
      EXPECT_EQ(FileBytes(dir / "frames" / FrameRecorder::FileName(n)), EncodeIndexedPng(frames[n - 1].View()))
          << "frame " << n;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "frames" / "000007.png"));
    std::ifstream animation(dir / "ANIM.FLI");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(animation)), {}), "the animation");
    fs::remove_all(dir);
  }
}

TEST(Trace, LinesAreJsonObjects) {
  EXPECT_EQ(TraceModeLine(0, 0x13), "{\"event\":\"mode\",\"t\":0,\"mode\":19}\n");
  EXPECT_EQ(TraceFrameLine(4660, 3, 16), "{\"event\":\"frame\",\"t\":4660,\"n\":3,\"bytes\":16}\n");
  EXPECT_EQ(TraceFrameLine(4660, 3, 16, 123456789012ull),
            "{\"event\":\"frame\",\"t\":4660,\"n\":3,\"bytes\":16,\"wall_ns\":123456789012}\n");
  EXPECT_EQ(TraceExitLine(99, 255), "{\"event\":\"exit\",\"t\":99,\"code\":255}\n");
}

TEST(Trace, FileKeepsEveryLine) {
  const fs::path file = FreshDir("trace");
  {
    TraceFile trace;
    ASSERT_TRUE(trace.Open(file.string()));
    trace.Write(TraceModeLine(1, 3));
    trace.Write(TraceExitLine(2, 0));
  }
  std::ifstream in(file);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, TraceModeLine(1, 3) + TraceExitLine(2, 0));
  fs::remove(file);
  TraceFile missing;
  EXPECT_FALSE(missing.Open((file / "no" / "such").string()));
}

TEST(Cp437, EveryByteIsAPrintableGlyph) {
  for (int ch = 0; ch < 256; ++ch) {
    const std::string utf8 = Cp437ToUtf8(std::string(1, static_cast<char>(ch)));
    ASSERT_FALSE(utf8.empty());
    for (unsigned char b : utf8) {
      EXPECT_FALSE(b < 0x20 || b == 0x7F) << "byte " << ch << " gives a control byte";
    }
  }
}

TEST(Cp437, Glyphs) {
  for (const auto& [ch, glyph] : std::vector<std::pair<uint8_t, const char*>>{
           {0x00, " "}, {0x01, "\u263A"}, {0x1B, "\u2190"}, {0x0D, "\u266A"}, {0x41, "A"}, {0x7F, "\u2302"},
           {0x80, "\u00C7"}, {0xB3, "\u2502"}, {0xC4, "\u2500"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"},
           {0xFE, "\u25A0"}, {0xFF, "\u00A0"}}) {
    EXPECT_EQ(Cp437ToUtf8(std::string(1, static_cast<char>(ch))), glyph) << int{ch};
  }
  // A file name with an escape character shows an arrow, not an escape sequence.
  EXPECT_EQ(Cp437ToUtf8("A\x1b[2J.FLI"), "A\u2190[2J.FLI");
}

}  // namespace
}  // namespace fliplay::host
