#include "host/outputs/png_record.h"

#include <fcntl.h>
#include <stdio.h>
#include <png.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "host/outputs/temporary_file.h"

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

// Writes the bytes whole under a temporary name beside `path`; on failure nothing is left.
bool WriteTemporary(const fs::path& path, const std::vector<uint8_t>& bytes, fs::path& temp, std::string& error) {
  const int fd = CreateTemporaryFile(path, ".tmp", temp);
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
  if (written) return true;
  ::unlink(temp.c_str());
  DropTemporary(temp);
  error = Failure("cannot write", path, saved);
  return false;
}

bool RenameIntoPlace(const fs::path& temp, const fs::path& path, std::string& error) {
  const bool renamed = ::rename(temp.c_str(), path.c_str()) == 0;
  const int saved = errno;
  if (!renamed) ::unlink(temp.c_str());
  DropTemporary(temp);
  if (renamed) return true;
  error = Failure("cannot write", path, saved);
  return false;
}

bool WriteInPlace(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& error) {
  fs::path temp;
  return WriteTemporary(path, bytes, temp, error) && RenameIntoPlace(temp, path, error);
}

// The PNG of one frame of the recording, written under its temporary name and ready to be
// renamed into place; `error` says why not when it could not be made.
struct StagedFrame {
  fs::path path, temp;
  std::string error;
};

StagedFrame Stage(const fs::path& path, const OutputGuard& guard, const Picture& picture) {
  StagedFrame staged{path, {}, guard.Refusal("the frame", path)};
  if (!staged.error.empty()) return staged;
  const std::vector<uint8_t> bytes = EncodeIndexedPng(picture);
  if (bytes.empty()) {
    staged.error = "out of memory for the PNG " + path.string();
  } else if (!WriteTemporary(path, bytes, staged.temp, staged.error)) {
    staged.temp.clear();
  }
  return staged;
}

constexpr unsigned kMaxWorkers = 8;

}  // namespace

// A ring of frames on their way to the folder, twice as many as there are workers, so memory
// stays flat however far the run gets ahead. Queued frame k (from 0) stays in slot k % size
// until it has taken its name or been dropped. Workers compress and write side by side; only
// the renames take turns, in frame order, and a frame's failure is kept at its turn, so the
// one reported is the first in frame order and no later frame takes its name.
class RecordWorkers {
 public:
  RecordWorkers(fs::path dir, OutputGuard guard, unsigned count)
      : dir_(std::move(dir)), guard_(std::move(guard)), ring_(2 * count) {
    // The host's signal handlers act on the run's own thread; a worker takes only the
    // signals its own faults and writes raise.
    sigset_t blocked, previous;
    sigfillset(&blocked);
    for (const int own : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXFSZ, SIGPIPE}) {
      sigdelset(&blocked, own);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
      for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Fewer workers still record every frame; with none the recorder writes them itself.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  // Every queued frame is written before the threads end.
  ~RecordWorkers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  bool Started() const { return !threads_.empty(); }

  bool Push(const Picture& picture, uint32_t frameNumber, std::string& error) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queued_ - done_ < ring_.size() || failed_; });
    if (failed_) {
      error = error_;
      return false;
    }
    // The picture is the machine's and only valid during the call: the slot keeps a copy.
    Slot& slot = ring_[queued_ % ring_.size()];
    std::copy(picture.pixels.begin(), picture.pixels.end(), slot.pixels.begin());
    slot.dac = picture.dac;
    slot.frameNumber = frameNumber;
    ++queued_;
    lock.unlock();
    changed_.notify_all();
    return true;
  }

  bool Failed(std::string& error) const {
    if (!failed_.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(mutex_);
    error = error_;
    return true;
  }

  bool Drain(std::string& error) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ == queued_; });
    if (!failed_) return true;
    error = error_;
    return false;
  }

 private:
  struct Slot {
    std::array<uint8_t, kPicturePixels> pixels;
    machine::Palette dac;
    uint32_t frameNumber;
  };

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return taken_ < queued_ || stopping_; });
      if (taken_ == queued_) return;
      const uint64_t k = taken_++;
      const Slot& slot = ring_[k % ring_.size()];
      const bool dropped = failed_;
      lock.unlock();
      StagedFrame staged;
      if (!dropped) staged = Stage(dir_ / FrameRecorder::FileName(slot.frameNumber), guard_, {slot.pixels, slot.dac});

      lock.lock();
      changed_.wait(lock, [&] { return done_ == k; });
      const bool earlierFailed = failed_;
      lock.unlock();
      bool ok = !earlierFailed && staged.error.empty();
      if (ok) {
        ok = RenameIntoPlace(staged.temp, staged.path, staged.error);
      } else if (!staged.temp.empty()) {
        ::unlink(staged.temp.c_str());
        DropTemporary(staged.temp);
      }
      lock.lock();
      if (!ok && !earlierFailed) {
        error_ = staged.error;
        failed_.store(true, std::memory_order_release);
      }
      ++done_;
      changed_.notify_all();
    }
  }

  const fs::path dir_;
  const OutputGuard guard_;
  std::vector<Slot> ring_;
  mutable std::mutex mutex_;
  // One condition for every change: a frame queued, taken or done, or the end.
  std::condition_variable changed_;
  uint64_t queued_ = 0, taken_ = 0, done_ = 0;
  bool stopping_ = false;
  // Set once, under the mutex, with error_; read without it by Failed.
  std::atomic<bool> failed_{false};
  std::string error_;
  std::vector<std::thread> threads_;
};

namespace {

// deflate's level for a frame: 1, fast and small on pictures of any structure, or 0 (stored) for
// one it cannot shrink (noise, dithering all over), which level 1 would spend most of a
// recording's time on for nothing. Eight rows spread over the picture, as the PNG holds them,
// tell which.
int CompressionLevel(const Picture& picture) {
  constexpr int kSampleRows = 8;
  std::array<uint8_t, kSampleRows * (kPictureWidth + 1)> sample{};
  for (int i = 0; i < kSampleRows; ++i) {
    const int y = kPictureHeight * i / kSampleRows + kPictureHeight / (2 * kSampleRows);
    std::memcpy(sample.data() + i * (kPictureWidth + 1) + 1, picture.pixels.data() + y * kPictureWidth, kPictureWidth);
  }
  std::array<Bytef, sample.size() + sample.size() / 64 + 64> packed;
  uLongf packedBytes = packed.size();
  if (compress2(packed.data(), &packedBytes, sample.data(), sample.size(), 1) != Z_OK) return 1;
  return packedBytes * 32 >= sample.size() * 31 ? 0 : 1;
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
  png_set_compression_level(png, CompressionLevel(picture));  // only keeps the value: cannot fail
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

bool WriteNewIndexedPng(const fs::path& path, const Picture& picture, bool& taken, std::string& error) {
  taken = false;
  const std::vector<uint8_t> bytes = EncodeIndexedPng(picture);
  if (bytes.empty()) {
    error = "out of memory for the PNG " + path.string();
    return false;
  }
  fs::path temp;
  if (!WriteTemporary(path, bytes, temp, error)) return false;
  // A rename that replaces nothing; where the file system cannot (EINVAL), a hard link, which
  // cannot either; where it has no links, a rename after a look.
  int result = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    result = ::link(temp.c_str(), path.c_str());
    if (result == 0) {
      ::unlink(temp.c_str());  // the name stays, linked
    } else if (errno == EPERM || errno == EOPNOTSUPP) {
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(path, ec))) return RenameIntoPlace(temp, path, error);
      errno = EEXIST;
    }
  }
  const int saved = errno;
  if (result == 0) {
    DropTemporary(temp);
    return true;
  }
  ::unlink(temp.c_str());
  DropTemporary(temp);
  if (saved == EEXIST) {
    taken = true;
  } else {
    error = Failure("cannot write", path, saved);
  }
  return false;
}

FrameRecorder::FrameRecorder(fs::path dir, OutputGuard guard, unsigned workers)
    : dir_(std::move(dir)), guard_(std::move(guard)), workerCount_(workers) {}

FrameRecorder::~FrameRecorder() = default;

unsigned FrameRecorder::DefaultWorkers() {
  // The cores this process may run on (taskset, cpusets), not all the machine has.
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  return cores <= 1 ? 0 : std::min(cores, kMaxWorkers);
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
  if (workerCount_ > 0 && !workers_) {
    workers_ = std::make_unique<RecordWorkers>(dir_, guard_, workerCount_);
    if (!workers_->Started()) workers_.reset();
  }
  return true;
}

bool FrameRecorder::Record(const Picture& picture, std::string& error) {
  if (Failed(error)) return false;
  ++frames_;
  // The first frame is written here even with workers: a folder that takes no frame at all
  // stops the run at its first.
  if (workers_ && frames_ > 1) return workers_->Push(picture, frames_, error);
  const fs::path path = dir_ / FileName(frames_);
  error = guard_.Refusal("the frame", path);
  if (error.empty() && WriteIndexedPng(path, picture, error)) return true;
  failure_ = error;
  return false;
}

bool FrameRecorder::Failed(std::string& error) const {
  if (!failure_.empty()) {
    error = failure_;
    return true;
  }
  return workers_ && workers_->Failed(error);
}

bool FrameRecorder::Finish(std::string& error) {
  if (workers_ && !workers_->Drain(error)) return false;
  if (Failed(error)) return false;
  // What a run killed while it wrote this folder left under temporary names goes now.
  RemoveStaleTemporariesIn(dir_, ".tmp", &FrameRecorder::IsFrameName);
  return true;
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
