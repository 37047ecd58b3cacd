/*
 * Turns a PNG into a Picture in two layers: ReadPngPicture opens the file, checks its signature
 * and throws on failure, while ReadRaw makes the libpng calls that can jump. RawPng carries the
 * header, palette and error text between them. ReadRaw also returns true for a picture of the
 * wrong size or colour type, leaving the pixels untouched, and ReadPngPicture refuses it
 * afterwards.
 */
#include "png_picture.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fliplay::tools {
namespace {

// What the C part hands back. libpng reports its errors by longjmp, so the part that calls it
// holds no object with a destructor.
struct RawPng {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int colorType = 0;
  int bitDepth = 0;
  int paletteEntries = 0;
  png_color palette[256] = {};
  char error[200] = "";
};

// libpng must not get control back from its error handler, so this copies the message, cut to fit
// the buffer, and jumps away.
void OnPngError(png_structp png, png_const_charp message) {
  auto* raw = static_cast<RawPng*>(png_get_error_ptr(png));
  std::snprintf(raw->error, sizeof raw->error, "%s", message);
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

// Reads the header and, for a 320 x 200 indexed image, the pixels (one byte each) into `pixels`.
// Returns false with raw->error set when libpng fails.
bool ReadRaw(std::FILE* file, RawPng* raw, unsigned char* pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, raw, OnPngError, OnPngWarning);
  if (!png) {
    std::snprintf(raw->error, sizeof raw->error, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  png_bytep rows[kHeight];
  // Entered a second time, with a nonzero value, when a libpng call below fails. Neither png nor
  // info is reassigned after setjmp, so both still hold what must be freed.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!raw->error[0]) std::snprintf(raw->error, sizeof raw->error, "out of memory");
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  raw->width = png_get_image_width(png, info);
  raw->height = png_get_image_height(png, info);
  raw->colorType = png_get_color_type(png, info);
  raw->bitDepth = png_get_bit_depth(png, info);
  // Checked before the pixels are read: the row pointers below assume kWidth bytes a row and
  // kHeight rows, and a larger image would write past them.
  if (raw->width == kWidth && raw->height == kHeight && raw->colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries) & PNG_INFO_PLTE) {
      raw->paletteEntries = entries > 256 ? 256 : entries;
      for (int i = 0; i < raw->paletteEntries; ++i) raw->palette[i] = palette[i];
    }
    // Without this a 4-bit row would arrive as 160 packed bytes instead of 320 indices.
    if (raw->bitDepth < 8) png_set_packing(png);  // one index per byte
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    for (int y = 0; y < kHeight; ++y) rows[y] = pixels + y * kWidth;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

Picture ReadPngPicture(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(name.c_str(), "rb"), std::fclose);
  if (!f) throw std::runtime_error(name + ": cannot open");
  unsigned char signature[8] = {};
  if (std::fread(signature, 1, 8, f.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    throw std::runtime_error(name + ": not a PNG file");
  }
  // The signature check consumed 8 bytes that libpng expects to read itself.
  std::rewind(f.get());
  Picture picture;
  RawPng raw;
  if (!ReadRaw(f.get(), &raw, picture.pixels.data())) throw std::runtime_error(name + ": " + raw.error);
  if (raw.width != kWidth || raw.height != kHeight) {
    throw std::runtime_error(name + ": the picture is " + std::to_string(raw.width) + " x " +
                             std::to_string(raw.height) + ", not 320 x 200");
  }
  if (raw.colorType != PNG_COLOR_TYPE_PALETTE) {
    throw std::runtime_error(name +
                             ": not an indexed-colour PNG (a palette of at most 256 colours is needed; ImageMagick "
                             "makes one with 'convert IN.png -colors 256 PNG8:OUT.png')");
  }
  // Dropping the low two bits maps 0-255 to 0-63: 255 becomes 63, 130 becomes 32.
  for (int i = 0; i < raw.paletteEntries; ++i) {
    picture.palette[i] = {static_cast<uint8_t>(raw.palette[i].red >> 2), static_cast<uint8_t>(raw.palette[i].green >> 2),
                          static_cast<uint8_t>(raw.palette[i].blue >> 2)};
  }
  return picture;
}

}  // namespace fliplay::tools
