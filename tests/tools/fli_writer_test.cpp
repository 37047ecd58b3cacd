/*
 * Turns generated pictures into FLI animations, plays them back through the decoder, and compares
 * screen and palette with the pictures. The generators return picture lists that differ from frame
 * to frame in different ways; one parameterized test runs each list through the writer and walks
 * the resulting bytes frame by frame. Smaller tests pin exact bytes and the inputs the writer
 * rejects. A second group writes PNG files into a temporary folder, reads them back as pictures,
 * and runs the flimake command on them, comparing its file with what the library makes of the same
 * frames.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fli/decoder.h"
#include "fli/records.h"
#include "fli_writer.h"
#include "machine/cpu.h"
#include "machine/video.h"
#include "pc/display.h"
#include "png_picture.h"
#include "process.h"
#include "program_harness.h"

namespace fliplay {
namespace {

using tools::Bytes;
using tools::Picture;
namespace cpu = machine::cpu;

// Each component stays in 0 to 63, the range of the VGA DAC, so the DAC can later be compared with
// the palette directly. The shift moves only the red ramp: entry 0 has red 0 for shift 0 and red 5
// for shift 5.
tools::Palette RampPalette(int shift) {
  tools::Palette p;
  for (int i = 0; i < 256; ++i) p[i] = {uint8_t((i + shift) % 64), uint8_t((i / 4) % 64), uint8_t((255 - i) / 4)};
  return p;
}

// The largest value is (319 + 199) / 4 = 129 plus 3 a frame, so the frames used here do not wrap
// past 255. One frame's step changes the whole picture, and rows still hold short runs of equal
// pixels.
Picture Smooth(int frame) {
  Picture p;
  p.palette = RampPalette(0);
  for (int y = 0; y < tools::kHeight; ++y) {
    for (int x = 0; x < tools::kWidth; ++x) p.pixels[y * tools::kWidth + x] = uint8_t((x + y) / 4 + frame * 3);
  }
  return p;
}

struct Kind {
  const char* name;
  std::vector<Picture> (*make)();
};

std::vector<Picture> SmoothFrames() {
  std::vector<Picture> out;
  for (int f = 0; f < 6; ++f) out.push_back(Smooth(f));
  return out;
}

// Random bytes leave few runs to pack, which pushes the frames towards the size limit checked in
// the round trip. The fixed seed gives the same pictures on each run.
std::vector<Picture> NoisyFrames() {
  std::mt19937 random(7);
  std::vector<Picture> out(4);
  for (Picture& p : out) {
    p.palette = RampPalette(5);
    for (uint8_t& v : p.pixels) v = static_cast<uint8_t>(random());
  }
  return out;
}

// Each picture starts as a copy of the last, so the changes add up while neighbours differ in few
// places. The block for f = 7 covers rows 140 to 144, still inside the 200 rows.
std::vector<Picture> SparseFrames() {
  std::mt19937 random(11);
  std::vector<Picture> out{Smooth(0)};
  for (int f = 1; f < 8; ++f) {
    Picture p = out.back();
    for (int i = 0; i < 40; ++i) p.pixels[random() % tools::kPictureBytes] = static_cast<uint8_t>(random());
    for (int y = 20 * f; y < 20 * f + 5; ++y) {
      for (int x = 300; x < 320; ++x) p.pixels[y * tools::kWidth + x] = static_cast<uint8_t>(f);  // at the row's end
    }
    p.pixels[f * tools::kWidth] = 0xEE;  // a row's first pixel after a long skip on the line before
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Picture> PaletteFrames() {
  std::vector<Picture> out{Smooth(0)};
  for (int f = 1; f < 6; ++f) {
    Picture p = out.back();
    p.palette[f * 40] = {uint8_t(f), 0, 63};            // one entry: an odd payload
    p.palette[255] = {63, uint8_t(f * 10), 0};
    // The rotation moves entries down by one: the colour just put at 120 ends at 119, and the one
    // at 255 ends at 254. The next picture builds on the rotated palette.
    if (f == 3) std::rotate(p.palette.begin(), p.palette.begin() + 1, p.palette.end());  // every entry
    out.push_back(std::move(p));
  }
  out.push_back(out.back());  // nothing changes: a frame of no chunks
  return out;
}

std::vector<Picture> SingleFrame() { return {Smooth(2)}; }

const Kind kKinds[] = {{"Smooth", SmoothFrames},   {"Noisy", NoisyFrames},   {"Sparse", SparseFrames},
                       {"Palette", PaletteFrames}, {"Single", SingleFrame}};

class RoundTripTest : public ::testing::TestWithParam<Kind> {};

// Decodes each frame of a written animation, as the player does, and compares the screen and
// the DAC with the picture it was made from; the ring frame brings back the first.
TEST_P(RoundTripTest, DecodesToThePictures) {
  const std::vector<Picture> pictures = GetParam().make();
  const Bytes file = tools::WriteAnimation(pictures, 7);
  ASSERT_GE(file.size(), 128u);
  EXPECT_EQ(fli::DoubleWord(&file[0]), file.size());
  EXPECT_EQ(fli::Word(&file[4]), 0xAF11);
  // The header counts the pictures without the ring frame, which is why the loop below runs once
  // more than this number.
  EXPECT_EQ(fli::Word(&file[6]), pictures.size());
  EXPECT_EQ(fli::Word(&file[16]), 7);

  constexpr machine::FarPtr kFrameBuffer{0, 0x3000};
  // A failed ASSERT inside the lambda leaves only the lambda, so this counter shows afterwards
  // whether the loop got through the ring frame.
  std::size_t framesDecoded = 0;
  auto run = testing::RunBody([&] {
    pc::SetVideoMode(0x13);
    std::size_t at = 128;
    for (std::size_t f = 0; f <= pictures.size(); ++f) {
      ASSERT_LE(16u, file.size() - at);
      const uint32_t frameSize = fli::DoubleWord(&file[at]);
      ASSERT_EQ(fli::Word(&file[at + 4]), 0xF1FA);
      ASSERT_LE(frameSize, file.size() - at);
      // The subtraction is unsigned: a frame size of 10 would give 4294967290 and fail here too.
      // Passing also means that the cast to 16 bits below loses nothing.
      ASSERT_LE(frameSize - 16, 65534u) << "the frame fits the player's frame buffer";
      const auto chunkBytes = static_cast<uint16_t>(frameSize - 16);
      const uint16_t chunkCount = fli::Word(&file[at + 6]);
      // The chunks are padded to even sizes that their size fields count.
      std::size_t walked = 0;
      for (uint16_t c = 0; c < chunkCount; ++c) {
        const uint32_t size = fli::DoubleWord(&file[at + 16 + walked]);
        EXPECT_EQ(size % 2, 0u) << "frame " << f << " chunk " << c;
        walked += size;
      }
      EXPECT_EQ(walked, chunkBytes) << "frame " << f;
      // A frame of 16 bytes is only its header. Skipping it also keeps file[at + 16] from indexing
      // past the end when the ring frame is empty, since at + 16 is then the file's size.
      if (f == 0 || frameSize != 16) {
        cpu::Mem().CopyIn(kFrameBuffer, std::span(&file[at + 16], chunkBytes));
        fli::DecodeChunks(kFrameBuffer, chunkBytes, chunkCount);
      }
      // The index wraps to 0 for the ring frame. The screen is not cleared between frames, so an
      // error in one can carry into the next.
      const Picture& expected = pictures[f % pictures.size()];
      const uint8_t* window = cpu::Mem().Segment(0xA000);
      ASSERT_TRUE(std::equal(expected.pixels.begin(), expected.pixels.end(), window)) << "frame " << f;
      ASSERT_EQ(machine::Current().Vid().Dac(), expected.palette) << "frame " << f;
      at += frameSize;
      ++framesDecoded;
    }
    EXPECT_EQ(at, file.size());
  });
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.fault;
  EXPECT_EQ(framesDecoded, pictures.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RoundTripTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FliWriter, FramesWithoutChangesAreSixteenBytes) {
  const std::vector<Picture> same(3, Smooth(1));
  const Bytes file = tools::WriteAnimation(same, 1);
  const std::size_t frame1 = fli::DoubleWord(&file[128]);
  EXPECT_EQ(file.size(), 128 + frame1 + 3 * 16) << "frames 2, 3 and the ring frame";
}

TEST(FliWriter, PadsOddPayloadsAndCountsThePad) {
  // The size field is 4 size bytes + 2 type bytes + 7 payload bytes + 1 pad = 14.
  const Bytes odd = tools::ColorChunk({{3, {{1, 2, 3}}}});  // 2 + 2 + 3 = 7 payload bytes
  EXPECT_EQ(odd, (Bytes{14, 0, 0, 0, 11, 0, 1, 0, 3, 1, 1, 2, 3, 0}));
  const Bytes even = tools::Chunk(tools::kLcType, Bytes{0, 0, 0, 0});
  EXPECT_EQ(even, (Bytes{10, 0, 0, 0, 12, 0, 0, 0, 0, 0}));
}

TEST(FliWriter, RejectsWhatIsNotAnAnimation) {
  EXPECT_THROW(tools::WriteAnimation({}, 1), std::invalid_argument);
  Picture small;
  small.pixels.resize(100);
  EXPECT_THROW(tools::WriteAnimation({small}, 1), std::invalid_argument);
}

// PNG frames for flimake, written with libpng's simplified interface.
class PngPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("fliplay-png-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Makes a picture whose contents the tests can compute: sample i is i * 7 / 3 cut to 8 bits, and
  // colour map entry e is the grey 255 - e. Calls with the same size and format give the same
  // picture. A failed write is reported with EXPECT, because ASSERT cannot be used in a function
  // that returns a value.
  std::filesystem::path Write(const char* name, int width, int height, bool indexed) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = indexed ? PNG_FORMAT_RGB_COLORMAP : PNG_FORMAT_RGB;
    image.colormap_entries = indexed ? 256 : 0;
    std::vector<uint8_t> pixels(std::size_t(width) * height * (indexed ? 1 : 3));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 / 3);
    std::vector<uint8_t> colormap(768);
    for (int i = 0; i < 768; ++i) colormap[i] = static_cast<uint8_t>(255 - i / 3);
    const auto path = dir_ / name;
    EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, indexed ? colormap.data() : nullptr), 0)
        << image.message;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(PngPictureTest, ReadsAnIndexedFrame) {
  const Picture p = tools::ReadPngPicture(Write("frame.png", 320, 200, true));
  EXPECT_EQ(p.pixels[0], 0);
  EXPECT_EQ(p.pixels[3], 7);
  // 63999 * 7 / 3 = 149331, which is 83 in 8 bits.
  EXPECT_EQ(p.pixels[63999], static_cast<uint8_t>(63999 * 7 / 3));
  // The 8-bit PNG colours come back as 6-bit DAC values, so 255 becomes 63.
  EXPECT_EQ(p.palette[0], (tools::Rgb{63, 63, 63}));
  EXPECT_EQ(p.palette[255], (tools::Rgb{0, 0, 0}));
  EXPECT_EQ(p.palette[100], (tools::Rgb{38, 38, 38})) << "155 >> 2";
}

TEST_F(PngPictureTest, NamesWhatIsWrong) {
  struct Case {
    const char* file;
    int width, height;
    bool indexed;
    const char* message;
  };
  const Case cases[] = {
      {"small.png", 100, 100, true, "the picture is 100 x 100, not 320 x 200"},
      {"tall.png", 320, 240, true, "the picture is 320 x 240, not 320 x 200"},
      {"rgb.png", 320, 200, false, "not an indexed-colour PNG"},
  };
  for (const Case& c : cases) {
    const auto path = Write(c.file, c.width, c.height, c.indexed);
    // The message must hold both the reason and the file's name. An exception of an unrelated type
    // is not caught here and fails the test.
    try {
      tools::ReadPngPicture(path);
      ADD_FAILURE() << c.file << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
    }
  }
  const auto notPng = dir_ / "text.png";
  { std::ofstream(notPng) << "not a picture"; }
  EXPECT_THROW(tools::ReadPngPicture(notPng), std::runtime_error);
  EXPECT_THROW(tools::ReadPngPicture(dir_ / "missing.png"), std::runtime_error);
}

// The command writes what the library makes of the frames, and refuses a frame it cannot use.
TEST_F(PngPictureTest, FlimakeWritesTheAnimation) {
  const auto first = Write("a.png", 320, 200, true);
  const auto second = Write("b.png", 320, 200, true);
  const auto wrong = Write("c.png", 320, 100, true);
  const auto out = dir_ / "out.fli";
  const std::string command = std::string(FLIMAKE_BINARY) + " --speed=9 '" + out.string() + "' '" +
                              first.string() + "' '" + second.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses around the first argument keep this line from being parsed as a function
  // declaration.
  const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, tools::WriteAnimation({tools::ReadPngPicture(first), tools::ReadPngPicture(second)}, 9));
  const std::string refused = std::string(FLIMAKE_BINARY) + " '" + (dir_ / "bad.fli").string() + "' '" +
                              wrong.string() + "' 2>/dev/null";
  EXPECT_NE(std::system(refused.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "bad.fli"));
}

// Wrong command lines end with 64, as fliplay's do; a picture with no palette is told how to
// get one.
TEST_F(PngPictureTest, FlimakeRefusals) {
  const auto frame = Write("a.png", 320, 200, true);
  const auto rgb = Write("rgb.png", 320, 200, false);
  const std::string flimake = std::string(FLIMAKE_BINARY);
  // exec replaces the shell, so the status is flimake's own. The arguments reach the shell as
  // text, so callers quote their paths. Both streams are joined, so the checks do not depend on
  // which one carries the message.
  const auto run = [&](const std::string& args) {
    const auto r = testing::RunProcess("/bin/sh", {"-c", "exec '" + flimake + "' " + args});
    return std::pair{r.exitStatus, r.out + r.err};
  };
  EXPECT_EQ(run("--version"), (std::pair<int, std::string>{0, "flimake " FLIPLAY_VERSION "\n"}));
  EXPECT_EQ(run("--help").first, 0);
  for (const std::string& args : std::vector<std::string>{"", "out.fli", "--frobnicate out.fli '" + frame.string() + "'",
                                 "--speed=x out.fli '" + frame.string() + "'"}) {
    const auto [status, text] = run(args);
    EXPECT_EQ(status, 64) << args;
    EXPECT_NE(text.find("Try 'flimake --help'."), std::string::npos) << args;
  }
  // The command line is well formed and only the picture is unusable, so the status is 1 and not
  // the 64 of a wrong command line.
  const auto [status, text] = run("'" + (dir_ / "out.fli").string() + "' '" + rgb.string() + "'");
  EXPECT_EQ(status, 1);
  EXPECT_NE(text.find("PNG8:"), std::string::npos) << text;
}

}  // namespace
}  // namespace fliplay
