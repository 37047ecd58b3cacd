#include "host/outputs/png_record.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  bool ok = true;
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) png_error(png, "out of memory");
}

void NoFlush(png_structp) {}

// libpng's own handlers print to standard error; the caller reports a failure in one line.
[[noreturn]] void JumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}

std::string Failure(const std::string& what, const fs::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

// A name in `folder` that nothing has, created for writing; -1 when none can be made.
int CreateTemporary(const fs::path& folder, const std::string& name, fs::path& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder / ("." + name + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp");
    // O_EXCL: the temporary is always a new file, never one that is there already.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool WriteInPlace(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& error) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::path temp;
  const int fd = CreateTemporary(folder, path.filename().string(), temp);
  if (fd < 0) {
    error = Failure("cannot create", temp, errno);
    return false;
  }
  bool written = WriteAll(fd, bytes);
  int saved = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (written && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  if (written) saved = errno;
  ::unlink(temp.c_str());
  error = Failure("cannot write", path, saved);
  return false;
}

}  // namespace

std::vector<uint8_t> EncodeIndexedPng(const Picture& picture) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, IgnoreWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return out;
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
    out.clear();
    return out;
  }
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, kPictureWidth, kPictureHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette.data(), 256);
  png_set_compression_level(png, 1);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

bool WriteIndexedPng(const fs::path& path, const Picture& picture, std::string& error) {
  const std::vector<uint8_t> bytes = EncodeIndexedPng(picture);
  if (bytes.empty()) {
    error = "out of memory for the PNG " + path.string();
    return false;
  }
  return WriteInPlace(path, bytes, error);
}

std::string FrameRecorder::Refusal() const {
  if (!guard_.HasAnimation()) return {};
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    // A frame name in another case is checked too: DOS takes it for the same name.
    std::string name = it->path().filename().string();
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!IsFrameName(name)) continue;
    std::string refusal = guard_.Refusal("the frame", dir_ / name);
    if (!refusal.empty()) return refusal;
  }
  return {};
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
  const fs::path path = dir_ / FileName(frames_);
  error = guard_.Refusal("the frame", path);
  if (!error.empty()) return false;
  return WriteIndexedPng(path, picture, error);
}

std::string FrameRecorder::FileName(uint32_t frameNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "%06u.png", static_cast<unsigned>(frameNumber));
  return name;
}

bool FrameRecorder::IsFrameName(std::string_view name) {
  if (!name.ends_with(".png")) return false;
  const std::string_view digits = name.substr(0, name.size() - 4);
  if (digits.empty() || digits.size() > 10) return false;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n >= 1 && n <= UINT32_MAX && FileName(static_cast<uint32_t>(n)) == name;
}

}  // namespace fliplay::host
