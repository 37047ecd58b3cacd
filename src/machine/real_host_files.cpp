#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "machine/host_files.h"
#include "machine/read_ahead.h"

namespace fliplay::machine {

namespace fs = std::filesystem;

fs::path RealHostFiles::WorkingDirectory() const {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  return ec ? fs::path("/") : dir;
}

std::vector<std::string> RealHostFiles::List(const fs::path& folder) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

bool RealHostFiles::Exists(const fs::path& path) const {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

HostFiles::Status RealHostFiles::Stat(const fs::path& path) const {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  const Kind kind = S_ISDIR(st.st_mode) ? Kind::Folder : S_ISREG(st.st_mode) ? Kind::Regular : Kind::Other;
  const bool writable = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  return {kind, static_cast<uint64_t>(st.st_size), writable};
}

HostFiles::Opened RealHostFiles::Open(const fs::path& path, Access access) {
  int flags = O_RDONLY;
  switch (access) {
    case Access::Read: flags = O_RDONLY; break;
    case Access::Write: flags = O_WRONLY; break;
    case Access::ReadWrite: flags = O_RDWR; break;
  }
  // Non-blocking so that a FIFO cannot hold the machine.
  const int fd = ::open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {-1, errno};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {-1, EACCES};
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
