#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fli_fixture.h"
#include "flc_reader.h"
#include "flc_writer.h"
#include "process.h"

// Our FLC reader on files of the tests' own FLC writer: every frame decodes to the picture
// written, FFmpeg's decoder agrees pixel for pixel, and a file it cannot take is refused with a
// message that names the place.
namespace fliplay {
namespace {

using testing::FlcDelta;
using testing::FlcImage;
using testing::FlcOptions;

struct FlcCase {
  const char* name;
  int width, height, frames;
  FlcOptions options;
};

// Every sub-chunk type among them: palettes of both kinds, each delta, the prefix chunk, the
// postage stamp and a chunk of a type without a layout, at 320 x 200, 640 x 480 and an odd size.
const FlcCase kCases[] = {
    {"every_chunk_320x200", 320, 200, 6,
     {.prefix = true,
      .postageStamp = true,
      .unknownChunk = true,
      .deltas = {FlcDelta::Ss2, FlcDelta::Lc, FlcDelta::Brun, FlcDelta::Copy, FlcDelta::BlackLc}}},
    {"ss2_640x480", 640, 480, 5, {.speedMs = 70, .prefix = true, .deltas = {FlcDelta::Ss2}}},
    {"lc_640x480_six_bit", 640, 480, 4, {.sixBitPalette = true, .deltas = {FlcDelta::Lc, FlcDelta::BlackLc}}},
    {"ss2_odd_161x99", 161, 99, 4, {.postageStamp = true, .deltas = {FlcDelta::Ss2, FlcDelta::Brun}}},
    {"no_ring_320x200", 320, 200, 3, {.ring = false, .deltas = {FlcDelta::Ss2}}},
};

class FlcFileTest : public ::testing::TestWithParam<FlcCase> {
 protected:
  std::vector<FlcImage> Images() const {
    const FlcCase& c = GetParam();
    return testing::FlcScenes(c.width, c.height, c.frames, c.options.sixBitPalette);
  }
};

TEST_P(FlcFileTest, ReaderDecodesThePicturesWritten) {
  const FlcCase& c = GetParam();
  const auto images = Images();
  testing::FlcSs2Stats words;
  const auto file = testing::WriteFlc(images, c.options, &words);
  if (std::ranges::count(c.options.deltas, FlcDelta::Ss2) > 0) {
    // The word deltas hold every kind of word.
    EXPECT_GT(words.lineSkips, 0);
    EXPECT_GT(words.lastPixels, 0);
    EXPECT_GT(words.repeatPackets, 0);
    EXPECT_GT(words.literalPackets, 0);
  }
  tools::FlcReader reader(file);
  EXPECT_EQ(reader.Header().mark, tools::kFlcMark);
  EXPECT_EQ(reader.Header().width, c.width);
  EXPECT_EQ(reader.Header().height, c.height);
  EXPECT_EQ(reader.Header().frames, c.frames);
  EXPECT_EQ(reader.Header().speed, c.options.speedMs);
  EXPECT_EQ(reader.Prefix().size > 0, c.options.prefix);
  std::size_t n = 0;
  while (reader.HasNextFrame()) {
    const tools::FlcFrameInfo frame = reader.NextFrame();
    const FlcImage& expected = images[n % images.size()];
    EXPECT_EQ(frame.index, n + 1);
    EXPECT_EQ(frame.ring, n == images.size());
    EXPECT_TRUE(reader.Picture().pixels == expected.pixels) << "frame " << n + 1;
    EXPECT_TRUE(reader.Picture().palette == expected.palette) << "frame " << n + 1;
    if (n == 0) {
      EXPECT_EQ(reader.Header().frame1Offset, frame.offset);
    } else if (n == 1) {
      EXPECT_EQ(reader.Header().frame2Offset, frame.offset);
    }
    ++n;
  }
  EXPECT_EQ(n, images.size() + (c.options.ring ? 1 : 0));
  EXPECT_EQ(reader.BytesAfter(), 0u);
}

// FFmpeg's FLIC decoder, an independent reading of the same files: each frame's palette indices
// (and its colours for 8-bit palettes) are those our reader gives.
TEST_P(FlcFileTest, FfmpegDecodesTheSamePixels) {
  if (!testing::OnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
  const FlcCase& c = GetParam();
  const auto images = Images();
  testing::TempDir dir;
  const auto file = testing::WriteFlc(images, c.options);
  const auto flc = dir.Write("anim.flc", file);
  const auto raw = dir.Path() / "frames.raw";
  const auto r = testing::RunProcess("/usr/bin/env", {"ffmpeg", "-v", "error", "-i", flc.string(), "-fps_mode",
                                                       "passthrough", "-f", "rawvideo", "-pix_fmt", "pal8", raw.string()});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // pal8 frames are the indices followed by the palette, 256 entries of 4 bytes (B, G, R, A).
  const std::size_t frameBytes = std::size_t(c.width) * c.height + 1024;
  ASSERT_EQ(bytes.size() % frameBytes, 0u);
  const std::size_t frames = bytes.size() / frameBytes;
  ASSERT_GE(frames, images.size());
  tools::FlcReader reader(file);
  for (std::size_t n = 0; n < frames && reader.HasNextFrame(); ++n) {
    reader.NextFrame();
    const uint8_t* frame = bytes.data() + n * frameBytes;
    // FFmpeg shows a line's last-pixel word only when the width is a multiple of 64 (tried:
    // 64, 128 and 320 show it; 9, 66 and 161 do not): elsewhere the last column is not compared.
    const int columns = c.width % 64 == 0 ? c.width : c.width - 1;
    for (int y = 0; y < c.height; ++y) {
      const uint8_t* ours = reader.Picture().pixels.data() + std::size_t(y) * c.width;
      const uint8_t* theirs = frame + std::size_t(y) * c.width;
      const int x = static_cast<int>(std::mismatch(ours, ours + columns, theirs).first - ours);
      ASSERT_EQ(x, columns) << "frame " << n + 1 << ", line " << y << ": the first pixel that differs";
    }
    for (int e = 0; e < 256; ++e) {
      const uint8_t* bgra = frame + std::size_t(c.width) * c.height + 4 * e;
      const tools::Rgb8 seen{bgra[2], bgra[1], bgra[0]};
      const tools::Rgb8& ours = reader.Picture().palette[e];
      // A 64-level colour v is v x 4 to us; FFmpeg may fill the low bits in.
      const int shift = c.options.sixBitPalette ? 2 : 0;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(seen[k] >> shift, ours[k] >> shift) << "frame " << n + 1 << " entry " << e;
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FlcFileTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An FLI file is read the same way: 320 x 200, its speed in 1/70 s.
TEST(FlcReader, ReadsAnFliFileToo) {
  FlcImage image{320, 200, std::vector<uint8_t>(64000, 7), {}};
  auto file = testing::WriteFlc({image}, {});
  file[4] = 0x11;  // the FLI mark
  file[8] = file[9] = file[10] = file[11] = 0;  // an FLI's header need not give its size
  file[16] = 9, file[17] = 0, file[18] = 0x55, file[19] = 0x55;  // speed: a word
  tools::FlcReader reader(file);
  EXPECT_FALSE(reader.Header().IsFlc());
  EXPECT_EQ(reader.Header().width, 320);
  EXPECT_EQ(reader.Header().height, 200);
  EXPECT_EQ(reader.Header().speed, 9u);
  reader.NextFrame();
  EXPECT_TRUE(reader.Picture().pixels == image.pixels);
}

// The FLC mark, the rule the web page asks before it converts a file: AF12h at bytes 4 and 5,
// low byte first, whatever else the bytes hold.
TEST(FlcReader, KnowsTheFlcMark) {
  const struct {
    std::vector<uint8_t> head;
    bool flc;
  } cases[] = {
      {{0, 0, 0, 0, 0x12, 0xAF}, true},
      {{9, 9, 9, 9, 0x12, 0xAF, 1, 2, 3}, true},
      {{0, 0, 0, 0, 0x11, 0xAF}, false},  // FLI
      {{0, 0, 0, 0, 0xAF, 0x12}, false},  // the bytes swapped
      {{0, 0, 0, 0, 0x12}, false},        // too short
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::HasFlcMark(c.head), c.flc) << c.head.size() << " bytes";
  EXPECT_TRUE(tools::HasFlcMark(testing::WriteFlc(testing::FlcScenes(16, 8, 1), {})));
}

// Bytes after the ring frame are not read; between frames, chunks of other types are passed
// over by their sizes.
TEST(FlcReader, ReadsTheFramesAndNothingAfter) {
  const auto images = testing::FlcScenes(16, 8, 2);
  auto file = testing::WriteFlc(images, {});
  const std::size_t frame2 = file[84] | file[85] << 8;
  const auto other = testing::FlcChunk(0xF1FB, testing::Bytes(7, 0xEE));
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(frame2), other.begin(), other.end());
  file.insert(file.end(), 10, 0xEE);
  tools::FlcReader reader(file);
  int frames = 0;
  while (reader.HasNextFrame()) {
    reader.NextFrame();
    EXPECT_TRUE(reader.Picture().pixels == images[frames % 2].pixels) << frames;
    ++frames;
  }
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(reader.BytesAfter(), 10u);
}

// A small file with one frame of each kind of fault, the message it gives.
TEST(FlcReader, NamesEveryFault) {
  const auto header = [&](uint16_t frames) { return testing::FlcHeader(frames, 8, 4, 40); };
  const auto fileOf = [&](const std::vector<testing::Bytes>& frames) {
    testing::Bytes file = header(static_cast<uint16_t>(frames.size()));
    for (const auto& f : frames) file.insert(file.end(), f.begin(), f.end());
    return file;
  };
  const auto chunk = [](uint16_t type, testing::Bytes payload) { return testing::FlcChunk(type, payload); };
  const auto frame = [](std::vector<testing::Bytes> chunks) { return testing::FlcFrame(chunks); };
  const auto with = [](testing::Bytes file, std::size_t at, uint8_t value) {
    file[at] = value;
    return file;
  };
  struct Case {
    const char* what;
    testing::Bytes file;
    const char* message;
  };
  testing::Bytes badMark = header(1);
  badMark[4] = 0x13;
  testing::Bytes deep = header(1);
  deep[12] = 16;
  testing::Bytes huge = testing::FlcHeader(1, 65535, 65535, 40);
  testing::Bytes cutFrame = fileOf({frame({chunk(tools::kFlcBlack, {})})});
  cutFrame.resize(cutFrame.size() - 3);
  testing::Bytes badPrefix = header(1);
  const testing::Bytes prefix = chunk(tools::kPrefixChunkType, testing::Bytes(10, 0));
  badPrefix.insert(badPrefix.end(), prefix.begin(), prefix.end());
  badPrefix[128] = 200;
  const Case cases[] = {
      {"short", testing::Bytes(100, 0), "100 bytes, shorter than the 128-byte header"},
      {"mark", badMark, "the mark at bytes 4 and 5 is 13h AFh, not 12h AFh (FLC) or 11h AFh (FLI)"},
      {"depth", deep, "the header's depth is 16 bits a pixel"},
      {"size", huge, "the header's picture is 65535 x 65535, more than the 16777216 pixels"},
      {"prefix", badPrefix, "the prefix chunk at 128: its size 200 passes the end of the file"},
      {"frame cut", cutFrame, "frame 1 at 128: its size 22 passes the end of the file at 147"},
      {"chunk size", with(fileOf({frame({chunk(tools::kFlcBlack, {})})}), 128 + 16, 5), "frame 1 at 128, chunk 1 of 1 (FLI_BLACK): its size 5 is below 6"},
      {"chunk past frame", with(fileOf({frame({chunk(tools::kFlcCopy, testing::Bytes(32, 0))})}), 128 + 16, 60),
       "chunk 1 of 1 (FLI_COPY): its size 60 passes the end of the frame"},
      {"copy short", fileOf({frame({chunk(tools::kFlcCopy, testing::Bytes(30, 0))})}),
       "(FLI_COPY): its payload runs past its size 36"},
      // The frame's chunk count says 2.
      {"more chunks than data", with(fileOf({frame({chunk(tools::kFlcBlack, {})})}), 128 + 6, 2),
       "chunk 2 of 2: its header passes the end of the frame"},
      {"ss2 past the width", fileOf({frame({chunk(tools::kFlcSs2, {1, 0, 1, 0, 6, 2, 1, 2, 3, 4})})}),
       "(FLI_SS2): line 0: a packet ends at column 10, past the picture's width 8"},
      {"ss2 skip below", fileOf({frame({chunk(tools::kFlcSs2, {1, 0, 0xFC, 0xFF, 0, 0})})}),
       "(FLI_SS2): line 4 is below the picture's 4 lines"},
      {"ss2 top bits 01", fileOf({frame({chunk(tools::kFlcSs2, {1, 0, 0, 0x40})})}),
       "(FLI_SS2): line 0: the word 16384 has top bits 01"},
      {"lc below", fileOf({frame({chunk(tools::kFlcLc, {4, 0, 1, 0, 1, 0, 1, 9})})}),
       "(FLI_LC): line 4 is below the picture's 4 lines"},
      {"lc past the width", fileOf({frame({chunk(tools::kFlcLc, {0, 0, 1, 0, 1, 7, 0xFE, 9})})}),
       "(FLI_LC): line 0: a packet ends at column 9"},
      {"brun past the width", fileOf({frame({chunk(tools::kFlcBrun, {1, 9, 1})})}),
       "(FLI_BRUN): line 0: a packet ends at column 9"},
      {"brun cut", fileOf({frame({chunk(tools::kFlcBrun, {1, 8, 1, 1, 8})})}),
       "(FLI_BRUN): its payload runs past its size"},
      {"color cut", fileOf({frame({chunk(tools::kFlcColor256, {1, 0, 0, 2, 1, 2, 3})})}),
       "(FLI_COLOR256): its payload runs past its size"},
  };
  for (const Case& c : cases) {
    try {
      tools::FlcReader reader(c.file);
      while (reader.HasNextFrame()) reader.NextFrame();
      ADD_FAILURE() << c.what << ": read without a fault";
    } catch (const tools::FlcError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

// A file cut at every length is read up to the cut, and refused there with a message.
TEST(FlcReader, FileCutAtEveryLength) {
  const auto images = testing::FlcScenes(32, 20, 3);
  const auto file = testing::WriteFlc(images, {.prefix = true, .postageStamp = true,
                                               .deltas = {FlcDelta::Ss2, FlcDelta::Lc, FlcDelta::BlackLc}});
  for (std::size_t length = 0; length < file.size(); ++length) {
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    std::size_t frames = 0;
    bool fault = false;
    try {
      tools::FlcReader reader(cut);
      while (reader.HasNextFrame()) {
        reader.NextFrame();
        EXPECT_TRUE(reader.Picture().pixels == images[frames % 3].pixels) << length;
        ++frames;
      }
    } catch (const tools::FlcError& e) {
      fault = true;
      EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_TRUE(fault || frames < 4) << "a file cut at " << length << " read whole";
  }
}

}  // namespace
}  // namespace fliplay
