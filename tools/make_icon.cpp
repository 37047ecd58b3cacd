// Makes the desktop icon from a frame the player recorded: the 320 x 200 picture shown at the
// VGA screen's 4:3, 256 x 192, centred on a transparent 256 x 256 square.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <vector>

#include "png_picture.h"

namespace {

constexpr int kIconSize = 256;
constexpr int kShownHeight = kIconSize * 3 / 4;
constexpr int kTop = (kIconSize - kShownHeight) / 2;
// Each icon pixel is the mean of a 4 x 4 grid of samples of the picture under it: the picture
// shrinks by 1.25 across and 1.04 down, where taking one sample would drop whole columns.
constexpr int kSamples = 4;

// The DAC's 6 bits a component widened to 8 as the VGA's output spans them (63 is full scale).
int Widen(uint8_t dac) { return dac * 255 / 63; }

std::vector<png_byte> Render(const fliplay::tools::Picture& picture) {
  using fliplay::tools::kHeight;
  using fliplay::tools::kWidth;
  std::vector<png_byte> rgba(kIconSize * kIconSize * 4, 0);
  for (int y = 0; y < kShownHeight; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      int sum[3] = {0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const int px = (x * kSamples + sx) * kWidth / (kIconSize * kSamples);
          const int py = (y * kSamples + sy) * kHeight / (kShownHeight * kSamples);
          const auto& rgb = picture.palette[picture.pixels[py * kWidth + px]];
          for (int c = 0; c < 3; ++c) sum[c] += Widen(rgb[c]);
        }
      }
      png_byte* out = &rgba[((kTop + y) * kIconSize + x) * 4];
      for (int c = 0; c < 3; ++c) out[c] = static_cast<png_byte>(sum[c] / (kSamples * kSamples));
      out[3] = 255;
    }
  }
  return rgba;
}

bool WritePng(const char* path, std::vector<png_byte>& rgba) {
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Set after the last libpng call, so a longjmp from libpng leaves it false.
  volatile bool written = false;
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, kIconSize, kIconSize, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kIconSize; ++y) png_write_row(png, &rgba[y * kIconSize * 4]);
    png_write_end(png, nullptr);
    written = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_icon FRAME.png ICON.png\n");
    return 2;
  }
  try {
    std::vector<png_byte> rgba = Render(fliplay::tools::ReadPngPicture(argv[1]));
    if (!WritePng(argv[2], rgba)) {
      std::fprintf(stderr, "make_icon: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_icon: %s\n", e.what());
    return 1;
  }
  return 0;
}
