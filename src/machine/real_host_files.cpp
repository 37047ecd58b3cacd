#include <fcntl.h>
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "machine/host_files.h"
#include "machine/read_ahead.h"

namespace fliplay::machine {

namespace fs = std::filesystem;

namespace {

// DOS's read-only attribute of a host file: no write permission bit at all, for anyone (the
// superuser too, whom the host itself would let write it), or a file on a read-only file
// system, as a file on a CD is. A file that has a write bit but is not this user's to write is
// not read-only for DOS: the program may open it, and DOS reads it for the program.
RealHostFiles::ReadOnlyCause ReadOnlyCauseOf(int fd, const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return RealHostFiles::ReadOnlyCause::NoWriteBit;
  struct statvfs fs{};
  if (::fstatvfs(fd, &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return RealHostFiles::ReadOnlyCause::ReadOnlyFileSystem;
  return RealHostFiles::ReadOnlyCause::None;
}

bool ReadOnlyForDos(int fd, const struct stat& st) { return ReadOnlyCauseOf(fd, st) != RealHostFiles::ReadOnlyCause::None; }

// The folder a path's last name is in, opened so that a path of any length is reached as the
// kernel resolves it: up to PATH_MAX bytes at a time, split at slashes, each piece looked up
// from the folder the one before it named. A short path needs none of this.
class Parent {
 public:
  explicit Parent(const fs::path& path) {
    const std::string& text = path.native();
    if (text.size() < PATH_MAX) {
      name_ = text;
      return;
    }
    std::size_t lastSlash = text.find_last_of('/');
    if (lastSlash == std::string::npos || lastSlash + 1 == text.size()) {
      error_ = ENAMETOOLONG;
      return;
    }
    name_ = text.substr(lastSlash + 1);
    std::size_t at = 0;
    if (text[0] == '/') {
      fd_ = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      at = 1;
    }
    while (at < lastSlash) {
      std::size_t end = std::min(lastSlash, at + PATH_MAX - 1);
      if (end < lastSlash) {
        const std::size_t slash = text.rfind('/', end);
        if (slash == std::string::npos || slash <= at) {
          Fail(ENAMETOOLONG);
          return;
        }
        end = slash;
      }
      const std::string piece = text.substr(at, end - at);
      const int next = ::openat(fd_ < 0 ? AT_FDCWD : fd_, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) {
        Fail(errno);
        return;
      }
      if (fd_ >= 0) ::close(fd_);
      fd_ = next;
      at = end + 1;
    }
  }
  ~Parent() {
    if (fd_ >= 0) ::close(fd_);
  }
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;

  int error() const { return error_; }
  int dir() const { return fd_ < 0 ? AT_FDCWD : fd_; }
  const char* name() const { return name_.c_str(); }

 private:
  void Fail(int error) {
    error_ = error;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  int error_ = 0;
  std::string name_;
};

int OpenPath(const fs::path& path, int flags) {
  const Parent parent(path);
  if (parent.error() != 0) {
    errno = parent.error();
    return -1;
  }
  return ::openat(parent.dir(), parent.name(), flags);
}

// A regular file opened for reading, or the errno that refuses it. Non-blocking, so that a FIFO
// cannot hold the machine while it is found not to be a file.
HostFiles::Opened OpenRegular(const fs::path& path) {
  const int fd = OpenPath(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {-1, errno};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {-1, EACCES};
  }
  return {fd, 0};
}

HostFiles::Status StatusOf(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return {};
  using Kind = HostFiles::Kind;
  const Kind kind = S_ISDIR(st.st_mode) ? Kind::Folder : S_ISREG(st.st_mode) ? Kind::Regular : Kind::Other;
  return {kind, static_cast<uint64_t>(st.st_size), ReadOnlyForDos(fd, st)};
}

}  // namespace

RealHostFiles::Pinned::~Pinned() {
  if (fd >= 0) ::close(fd);
}

std::shared_ptr<const RealHostFiles::Pinned> RealHostFiles::OpenToPin(const fs::path& typed, fs::path dosPath,
                                                                     uint64_t mostUnseekableBytes, int& error) {
  // Blocking: a pipe's writer is waited for, as a reader of the pipe would.
  const int fd = OpenPath(typed, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  error = fd < 0 ? errno : 0;
  if (fd < 0) return nullptr;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return nullptr;
  }
  if (S_ISREG(st.st_mode)) return std::make_shared<const Pinned>(dosPath.lexically_normal(), fd);
  // Anything else is read once, whole, into a file of its own that DOS can seek in.
  const int copy = ::memfd_create("fliplay-animation", MFD_CLOEXEC);
  if (copy < 0) {
    error = errno;
    ::close(fd);
    return nullptr;
  }
  std::vector<uint8_t> buffer(64 * 1024);
  uint64_t total = 0;
  while (error == 0) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    total += static_cast<uint64_t>(n);
    if (total > mostUnseekableBytes) {
      error = EFBIG;
      break;
    }
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t w = ::write(copy, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) error = errno;
      if (w > 0) done += w;
    }
  }
  ::close(fd);
  if (error != 0) {
    ::close(copy);
    return nullptr;
  }
  ::lseek(copy, 0, SEEK_SET);
  return std::make_shared<const Pinned>(dosPath.lexically_normal(), copy);
}

RealHostFiles::ReadOnlyCause RealHostFiles::WhyReadOnly(const fs::path& path) const {
  const int fd = IsPinned(path) ? ::fcntl(pinned_->fd, F_DUPFD_CLOEXEC, 0) : OpenPath(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return ReadOnlyCause::None;
  struct stat st{};
  const ReadOnlyCause cause = ::fstat(fd, &st) == 0 ? ReadOnlyCauseOf(fd, st) : ReadOnlyCause::None;
  ::close(fd);
  return cause;
}

bool RealHostFiles::IsPinned(const fs::path& path) const {
  return pinned_ && path.lexically_normal() == pinned_->dosPath;
}

void RealHostFiles::Pin(std::shared_ptr<const Pinned> pinned) { pinned_ = std::move(pinned); }

fs::path RealHostFiles::WorkingDirectory() const {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  return ec ? fs::path("/") : dir;
}

std::vector<std::string> RealHostFiles::List(const fs::path& folder) const {
  std::vector<std::string> names;
  const int fd = OpenPath(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

bool RealHostFiles::Exists(const fs::path& path) const {
  if (IsPinned(path)) return true;
  const Parent parent(path);
  struct stat st{};
  return parent.error() == 0 && ::fstatat(parent.dir(), parent.name(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

HostFiles::Status RealHostFiles::Stat(const fs::path& path) const {
  if (IsPinned(path)) return StatusOf(pinned_->fd);
  // fstat and fstatvfs take a descriptor opened only to name the file (not on a FIFO either).
  const int fd = OpenPath(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return {};
  const HostFiles::Status status = StatusOf(fd);
  ::close(fd);
  return status;
}

fs::path RealHostFiles::Canonical(const fs::path& path) const {
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    fs::path canonical(resolved);
    std::free(resolved);
    return canonical;
  }
  return (path.is_absolute() ? path : WorkingDirectory() / path).lexically_normal();
}

HostFiles::Opened RealHostFiles::Open(const fs::path& path, Access access) {
  // The program never writes: DOS opens every file for reading on the host, and only the
  // read-only attribute refuses an open for writing, as DOS would.
  Opened opened = IsPinned(path) ? Reopen(*pinned_) : OpenRegular(path);
  if (opened.error != 0 || access == Access::Read) return opened;
  if (StatusOf(opened.handle).readOnly) {
    ::close(opened.handle);
    return {-1, EACCES};
  }
  return opened;
}

HostFiles::Opened RealHostFiles::Reopen(const Pinned& pinned) {
  // A position of its own, as a second open of the file has: through the process's view of the
  // descriptor, or a duplicate rewound when there is none.
  const std::string self = "/proc/self/fd/" + std::to_string(pinned.fd);
  int fd = ::open(self.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fd = ::fcntl(pinned.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return {-1, errno};
    ::lseek(fd, 0, SEEK_SET);
  }
  return {fd, 0};
}

// The host's reads and seeks as they are; the read-ahead fills its buffers through them.
class RealHostFiles::Uncached final : public ReadAhead::Source {
 public:
  Transfer Read(Handle handle, std::span<uint8_t> into, std::span<uint8_t> ahead) override {
    const std::size_t want = into.size() + ahead.size();
    std::size_t got = 0;
    while (got < want) {
      // What is still to fill of `into`, then of `ahead`.
      iovec parts[2];
      int count = 0;
      if (got < into.size()) parts[count++] = {into.data() + got, into.size() - got};
      const std::size_t inAhead = got > into.size() ? got - into.size() : 0;
      if (inAhead < ahead.size()) parts[count++] = {ahead.data() + inAhead, ahead.size() - inAhead};
      const ssize_t n = ::readv(handle, parts, count);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        return {got, errno};
      }
    }
    return {got, 0};
  }

  Position Seek(Handle handle, int64_t offset, Origin from) override {
    const int whence = from == Origin::Start ? SEEK_SET : from == Origin::Current ? SEEK_CUR : SEEK_END;
    const off_t position = ::lseek(handle, static_cast<off_t>(offset), whence);
    if (position < 0) return {0, errno};
    return {static_cast<int64_t>(position), 0};
  }
};

RealHostFiles::RealHostFiles()
    : uncached_(std::make_unique<Uncached>()), readAhead_(std::make_unique<ReadAhead>(*uncached_)) {}

RealHostFiles::~RealHostFiles() = default;

HostFiles::Transfer RealHostFiles::Read(Handle handle, std::span<uint8_t> into) { return readAhead_->Read(handle, into); }

HostFiles::Position RealHostFiles::Seek(Handle handle, int64_t offset, Origin from) {
  return readAhead_->Seek(handle, offset, from);
}

void RealHostFiles::Close(Handle handle) {
  readAhead_->Forget(handle);
  ::close(handle);
}

}  // namespace fliplay::machine
