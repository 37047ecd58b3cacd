// Writes the animations the page's browser tests play, made with our writer, into a folder:
//   SMALL.FLI              six frames: four quadrants of fixed colours and a square that moves
//                          along the top band
//   CUT.FLI                SMALL.FLI cut inside its second frame
//   not an animation.txt   text, under a name DOS needs a short alias for
//   SMALL.json             the quadrants' centres and DAC colours (0 to 63), for the checks
//   QUAD.FLC               SMALL.FLI's pictures as an FLC (our test FLC writer) in 8-bit colours,
//                          three entries of which are not exact in 6 bits; they round to
//                          SMALL.FLI's DAC colours
//   WIDE.FLC               the same at 640 x 400, each pixel doubled: scaled to fit, it is
//                          QUAD.FLC's picture; cropped, the top left quadrant fills the screen
//   BROKEN.FLC             QUAD.FLC cut inside its second frame
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "flc_writer.h"
#include "fli_writer.h"

namespace {

using namespace fliplay::tools;

struct Quadrant {
  int left, top;
  uint8_t index;
  Rgb colour;
  Rgb8 flcColour;  // rounds to `colour` in 6 bits (none of them halfway)
};

// Colours whose 6-bit components are not multiples of 16, so a wrong widening shows.
constexpr Quadrant kQuadrants[] = {
    {0, 0, 1, {63, 0, 0}, {255, 0, 0}},
    {160, 0, 2, {0, 42, 0}, {0, 169, 0}},
    {0, 100, 3, {10, 20, 63}, {40, 80, 252}},
    {160, 100, 4, {50, 50, 12}, {201, 199, 49}},
};
constexpr uint8_t kSquareIndex = 5;
constexpr int kFrames = 6;
constexpr int kSquare = 10;

Picture SmallPicture(int frame) {
  Picture p;
  for (const Quadrant& q : kQuadrants) {
    p.palette[q.index] = q.colour;
    for (int y = q.top; y < q.top + 100; ++y) {
      for (int x = q.left; x < q.left + 160; ++x) p.pixels[y * kWidth + x] = q.index;
    }
  }
  p.palette[kSquareIndex] = {63, 63, 63};
  for (int y = 2; y < 2 + kSquare; ++y) {
    for (int x = 0; x < kSquare; ++x) p.pixels[y * kWidth + 20 + frame * 40 + x] = kSquareIndex;
  }
  return p;
}

// A picture as an FLC image of `scale` times its size, each pixel a scale x scale block.
fliplay::testing::FlcImage FlcOf(const Picture& p, int scale) {
  fliplay::testing::FlcImage image;
  image.width = kWidth * scale;
  image.height = kHeight * scale;
  image.pixels.resize(std::size_t(image.width) * std::size_t(image.height));
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) image.pixels[std::size_t(y) * image.width + x] = p.pixels[(y / scale) * kWidth + x / scale];
  }
  for (const Quadrant& q : kQuadrants) image.palette[q.index] = q.flcColour;
  image.palette[kSquareIndex] = {252, 252, 252};
  return image;
}

std::size_t Le32(const Bytes& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::size_t{bytes[at + 3]} << 24;
}

bool Write(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_page_files FOLDER\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::vector<Picture> pictures;
  for (int frame = 0; frame < kFrames; ++frame) pictures.push_back(SmallPicture(frame));
  const Bytes small = WriteAnimation(pictures, 5);
  // The header (128 bytes), frame 1, and half of frame 2.
  const std::size_t frame1 = Le32(small, 128);
  const std::size_t frame2 = Le32(small, 128 + frame1);
  const std::size_t cut = 128 + frame1 + frame2 / 2;
  // Longer than a FLI header, so the player reads a whole header and finds no mark in it.
  std::string text;
  for (int line = 1; line <= 8; ++line) text += "Line " + std::to_string(line) + " of a letter, not an animation.\r\n";

  std::string json = "{\"quadrants\": [";
  for (const Quadrant& q : kQuadrants) {
    if (&q != &kQuadrants[0]) json += ", ";
    json += "{\"x\": " + std::to_string(q.left + 80) + ", \"y\": " + std::to_string(q.top + 50) + ", \"dac\": [" +
            std::to_string(q.colour[0]) + ", " + std::to_string(q.colour[1]) + ", " + std::to_string(q.colour[2]) + "]}";
  }
  json += "]}\n";

  std::vector<fliplay::testing::FlcImage> quadImages, wideImages;
  for (const Picture& p : pictures) {
    quadImages.push_back(FlcOf(p, 1));
    wideImages.push_back(FlcOf(p, 2));
  }
  const fliplay::testing::FlcOptions flcOptions;  // 40 ms a frame, word deltas, the ring frame
  const Bytes quad = fliplay::testing::WriteFlc(quadImages, flcOptions);
  const Bytes wide = fliplay::testing::WriteFlc(wideImages, flcOptions);
  const std::size_t flcFrame1 = Le32(quad, 128);
  const std::size_t flcCut = 128 + flcFrame1 + Le32(quad, 128 + flcFrame1) / 2;

  const bool ok = Write(dir / "SMALL.FLI", small.data(), small.size()) &&
                  Write(dir / "QUAD.FLC", quad.data(), quad.size()) &&
                  Write(dir / "WIDE.FLC", wide.data(), wide.size()) &&
                  Write(dir / "BROKEN.FLC", quad.data(), flcCut) &&
                  Write(dir / "CUT.FLI", small.data(), cut) &&
                  Write(dir / "not an animation.txt", text.data(), text.size()) &&
                  Write(dir / "SMALL.json", json.data(), json.size());
  if (!ok) {
    std::fprintf(stderr, "make_page_files: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
