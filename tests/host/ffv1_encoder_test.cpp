#include "host/outputs/ffv1_encoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fli_fixture.h"
#include "process.h"

// Our FFV1 encoder's frames, put in a Matroska file by hand here and decoded by FFmpeg's own
// ffmpeg: every pixel back as it went in.
namespace fliplay {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// --- A Matroska file: an EBML element is its ID, its size (here always 8 bytes), its data ----

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes Element(uint32_t id, const Bytes& data) {
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if ((id >> shift) != 0 || shift == 0) out.push_back(static_cast<uint8_t>(id >> shift));
  }
  out.push_back(0x01);  // a size of 8 bytes: 7 of value
  for (int shift = 48; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(data.size() >> shift));
  Append(out, data);
  return out;
}

Bytes Unsigned(uint32_t id, uint64_t value) {
  Bytes data;
  for (int shift = 56; shift >= 0; shift -= 8) data.push_back(static_cast<uint8_t>(value >> shift));
  return Element(id, data);
}

Bytes Text(uint32_t id, const std::string& text) { return Element(id, Bytes(text.begin(), text.end())); }

// One video track of FFV1 at 1 ms a tick, a frame every 10 ms.
Bytes Matroska(int width, int height, const Bytes& configurationRecord, const std::vector<Bytes>& packets) {
  Bytes header;
  Append(header, Unsigned(0x4286, 1));         // EBML version
  Append(header, Unsigned(0x42F7, 1));         // read version
  Append(header, Unsigned(0x42F2, 4));         // longest ID
  Append(header, Unsigned(0x42F3, 8));         // longest size
  Append(header, Text(0x4282, "matroska"));    // document type
  Append(header, Unsigned(0x4287, 4));
  Append(header, Unsigned(0x4285, 2));
  Bytes video;
  Append(video, Unsigned(0xB0, static_cast<uint64_t>(width)));
  Append(video, Unsigned(0xBA, static_cast<uint64_t>(height)));
  Bytes track;
  Append(track, Unsigned(0xD7, 1));             // track number
  Append(track, Unsigned(0x73C5, 1));           // track UID
  Append(track, Unsigned(0x83, 1));             // video
  Append(track, Text(0x86, "V_FFV1"));
  Append(track, Element(0x63A2, configurationRecord));
  Append(track, Element(0xE0, video));
  Bytes cluster = Unsigned(0xE7, 0);            // the cluster's time
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto time = static_cast<uint16_t>(10 * i);
    Bytes block = {0x81, static_cast<uint8_t>(time >> 8), static_cast<uint8_t>(time), 0x80};  // track 1, key frame
    Append(block, packets[i]);
    Append(cluster, Element(0xA3, block));
  }
  Bytes segment;
  Bytes info = Unsigned(0x2AD7B1, 1000000);     // nanoseconds a tick
  Append(segment, Element(0x1549A966, info));
  Append(segment, Element(0x1654AE6B, Element(0xAE, track)));
  Append(segment, Element(0x1F43B675, cluster));
  Bytes file = Element(0x1A45DFA3, header);
  Append(file, Element(0x18538067, segment));
  return file;
}

// The frames as ffmpeg decodes them, each width x height x 3 bytes; empty when it cannot.
std::vector<Bytes> Decode(int width, int height, const Bytes& record, const std::vector<Bytes>& packets,
                          std::string& errors) {
  testing::TempDir dir;
  const fs::path file = dir.Write("v.mkv", Matroska(width, height, record, packets));
  const auto r = testing::RunProcess("/usr/bin/env", {"ffmpeg", "-v", "error", "-i", file.string(), "-fps_mode",
                                                      "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  errors = r.err;
  std::vector<Bytes> frames;
  const std::size_t frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
  if (r.exitStatus != 0) return frames;
  for (std::size_t at = 0; at + frameBytes <= r.out.size(); at += frameBytes) {
    frames.emplace_back(r.out.begin() + static_cast<std::ptrdiff_t>(at),
                        r.out.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
  }
  if (r.out.size() % frameBytes != 0) errors += "a part frame";
  return frames;
}

// --- Pictures ---------------------------------------------------------------------------------

using Painter = void (*)(Bytes& rgb, int width, int height, int frame);

void Noise(Bytes& rgb, int, int, int frame) {
  std::mt19937 random(static_cast<unsigned>(frame) + 1);
  for (uint8_t& v : rgb) v = static_cast<uint8_t>(random());
}

// Rectangles of flat colour from a palette of 256, as an animation draws them; the palette
// changes with the frame, the picture's indices move a little.
void FlatColours(Bytes& rgb, int width, int height, int frame) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int index = ((x + frame) / 13 * 7 + y / 9 * 31) & 255;
      const int shade = (index * 37 + frame * 50) & 255;
      uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(shade), p[1] = static_cast<uint8_t>(index), p[2] = static_cast<uint8_t>(255 - shade);
    }
  }
}

// The colour transform's extremes next to each other: magenta, green, white, black.
void Extremes(Bytes& rgb, int width, int height, int frame) {
  static const uint8_t kColours[4][3] = {{255, 0, 255}, {0, 255, 0}, {255, 255, 255}, {0, 0, 0}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* c = kColours[(x / (1 + frame) + y) & 3];
      uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = c[0], p[1] = c[1], p[2] = c[2];
    }
  }
}

// One colour over the whole picture: runs as long as the lines.
void OneColour(Bytes& rgb, int, int, int frame) {
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = static_cast<uint8_t>(frame * 40), rgb[i + 1] = 200, rgb[i + 2] = 7;
  }
}

// The same picture twice, then a square drawn low in it: a frame, or a band of slices, like
// the one before.
void StillThenSquare(Bytes& rgb, int width, int height, int frame) {
  FlatColours(rgb, width, height, 0);
  if (frame < 2) return;
  for (int y = height * 3 / 4; y < height * 3 / 4 + 5 && y < height; ++y) {
    for (int x = 2; x < 9 && x < width; ++x) rgb[(static_cast<std::size_t>(y) * width + x) * 3 + 1] ^= 0x55;
  }
}

struct Case {
  const char* name;
  int width, height, horizontalSlices, verticalSlices;
  Painter paint;
};

const Case kCases[] = {
    {"flat colours", 320, 200, 1, 1, FlatColours},
    {"flat colours in 4 slices", 320, 200, 2, 2, FlatColours},
    {"noise", 320, 200, 1, 1, Noise},
    {"noise in 3 slices", 320, 200, 3, 1, Noise},
    {"extremes", 320, 200, 1, 1, Extremes},
    {"one colour", 320, 200, 1, 1, OneColour},
    {"a still, then a square", 320, 200, 1, 1, StillThenSquare},
    {"a still, then a square in one of 4 bands", 320, 200, 1, 4, StillThenSquare},
    {"the widest lines", 1024, 4, 1, 1, OneColour},
    {"one pixel", 1, 1, 1, 1, Noise},
    {"one column", 1, 37, 1, 1, FlatColours},
    {"odd sizes", 33, 17, 1, 1, Noise},
    {"odd sizes, flat", 37, 23, 2, 3, FlatColours},
};

class Ffv1EncoderTest : public ::testing::TestWithParam<Case> {};

TEST_P(Ffv1EncoderTest, FfmpegDecodesEveryPixel) {
  if (!testing::OnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const Case& c = GetParam();
  host::Ffv1Encoder encoder({c.width, c.height, c.horizontalSlices, c.verticalSlices, 5, 6});
  const std::size_t stride = static_cast<std::size_t>(c.width) * 3;
  std::vector<Bytes> pictures, packets;
  for (int frame = 0; frame < 3; ++frame) {
    Bytes rgb(stride * static_cast<std::size_t>(c.height));
    c.paint(rgb, c.width, c.height, frame);
    packets.emplace_back();
    encoder.Encode(rgb.data(), stride, packets.back());
    pictures.push_back(std::move(rgb));
  }
  std::string errors;
  const std::vector<Bytes> decoded = Decode(c.width, c.height, encoder.ConfigurationRecord(), packets, errors);
  // ffmpeg reports a slice whose CRC is wrong, and conceals it.
  EXPECT_EQ(errors, "");
  ASSERT_EQ(decoded.size(), pictures.size());
  for (std::size_t k = 0; k < pictures.size(); ++k) EXPECT_TRUE(decoded[k] == pictures[k]) << "frame " << k;
}

INSTANTIATE_TEST_SUITE_P(Pictures, Ffv1EncoderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// Palette indices code to the bytes of the RGB picture they make, frame after frame: a still, a
// palette change under the same indices (no frame like the one before, though the indices
// are), noise in every index and colour.
TEST(Ffv1Encoder, PaletteIndicesCodeAsTheirColours) {
  constexpr int kWidth = 53, kHeight = 31;
  std::mt19937 random(7);
  host::Ffv1Encoder::Palette flat{}, changed{}, noisy{};
  for (std::size_t i = 0; i < 256; ++i) {
    flat[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)};
    changed[i] = flat[i];
    for (uint8_t& v : noisy[i]) v = static_cast<uint8_t>(random());
  }
  changed[3] = {0, 0, 0};
  Bytes blocks(static_cast<std::size_t>(kWidth) * kHeight), noise(blocks.size());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) blocks[static_cast<std::size_t>(y) * kWidth + x] = static_cast<uint8_t>(x / 10 + y / 8 * 6);
  }
  for (uint8_t& v : noise) v = static_cast<uint8_t>(random());
  const std::vector<std::pair<const Bytes*, const host::Ffv1Encoder::Palette*>> frames = {
      {&blocks, &flat}, {&blocks, &flat}, {&blocks, &changed}, {&noise, &noisy}, {&blocks, &changed}};
  for (const auto& [horizontal, vertical] : {std::pair{1, 1}, std::pair{2, 3}}) {
    host::Ffv1Encoder fromIndices({kWidth, kHeight, horizontal, vertical}), fromRgb({kWidth, kHeight, horizontal, vertical});
    std::vector<Bytes> packets;
    for (std::size_t k = 0; k < frames.size(); ++k) {
      const auto& [indices, palette] = frames[k];
      Bytes rgb;
      for (uint8_t index : *indices) rgb.insert(rgb.end(), (*palette)[index].begin(), (*palette)[index].end());
      Bytes expected, got;
      fromRgb.Encode(rgb.data(), kWidth * 3, expected);
      fromIndices.Encode(indices->data(), kWidth, *palette, got);
      EXPECT_TRUE(got == expected) << "frame " << k << ", " << horizontal << " x " << vertical << " slices";
      packets.push_back(got);
    }
    EXPECT_TRUE(packets[1] == packets[0]);
    EXPECT_FALSE(packets[2] == packets[1]);
  }
}

TEST(Ffv1Encoder, RefusesPicturesItCannotBound) {
  EXPECT_THROW(host::Ffv1Encoder({0, 200}), std::invalid_argument);
  EXPECT_THROW(host::Ffv1Encoder({320, host::Ffv1Encoder::kMaxSide + 1}), std::invalid_argument);
  EXPECT_THROW(host::Ffv1Encoder({2, 2, 3, 1}), std::invalid_argument);  // more slices than columns
}

}  // namespace
}  // namespace fliplay
