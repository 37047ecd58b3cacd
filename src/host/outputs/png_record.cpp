#include "host/outputs/png_record.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace fliplay::host {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool WriteIndexedPng(const std::filesystem::path& path, const Picture& picture, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    error = "cannot create " + path.string();
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    error = "out of memory for a PNG";
    return false;
  }
  // libpng reports a failure by jumping back here; nothing with a destructor is made between
  // the setjmp and the jumps.
  std::array<png_color, 256> palette;
  for (int i = 0; i < 256; ++i) {
    const Rgb c = DacColour(picture.dac, static_cast<uint8_t>(i));
    palette[static_cast<std::size_t>(i)] = {c[0], c[1], c[2]};
  }
  std::array<png_bytep, kPictureHeight> rows;
  for (int y = 0; y < kPictureHeight; ++y) {
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(picture.pixels.data() + y * kPictureWidth);
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = "cannot write " + path.string();
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, kPictureWidth, kPictureHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette.data(), 256);
  png_set_compression_level(png, 1);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

bool FrameRecorder::Prepare(std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec || !std::filesystem::is_directory(dir_)) {
    error = "cannot create the folder " + dir_.string();
    return false;
  }
  return true;
}

bool FrameRecorder::Record(const Picture& picture, std::string& error) {
  ++frames_;
  return WriteIndexedPng(dir_ / FileName(frames_), picture, error);
}

std::string FrameRecorder::FileName(uint32_t frameNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "%06u.png", static_cast<unsigned>(frameNumber));
  return name;
}

}  // namespace fliplay::host
