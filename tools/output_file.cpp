/*
 * Decides whether an output path may be written, then writes it by way of a temporary file. The
 * two steps are separate calls: OutputRefusal only looks at names and file identities, and
 * WriteReplacing does not repeat its checks, so the refusal has to be asked for first. Both report
 * through a string that is empty on success.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fliplay::tools {
namespace {

namespace fs = std::filesystem;

// False when either path cannot be examined, so an output that does not exist yet matches no
// input.
bool SameFile(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A bare name has no parent path; "." gives stat a folder to look at.
fs::path FolderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// Changes A to Z only, whatever the locale.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string OutputRefusal(const fs::path& output, const std::vector<fs::path>& inputs) {
  const std::string name = output.filename().string();
  if (Lower(name).ends_with(".png")) {
    return "refusing to write " + output.string() + ": the output is an FLI file, and a name ending in .png is a frame's" +
           " (was the output name forgotten? flimake OUT.FLI FRAME.png...)";
  }
  for (const fs::path& input : inputs) {
    if (SameFile(output, input) ||
        (Lower(name) == Lower(input.filename().string()) && SameFile(FolderOf(output), FolderOf(input)))) {
      return "refusing to write " + output.string() + ": it is the input " + input.string();
    }
  }
  return {};
}

std::string WriteReplacing(const fs::path& path, const std::vector<uint8_t>& bytes) {
  const auto failure = [&](const std::string& what, const fs::path& file, int error) {
    return what + " " + file.string() + ": " + std::strerror(error);
  };
  fs::path temp;
  int fd = -1;
  // Only a name already taken moves on to the next number; any other error ends the attempts.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = FolderOf(path) / ("." + path.filename().string() + "." + std::to_string(getpid()) + "-" +
                             std::to_string(attempt) + ".tmp");
    // O_EXCL: the temporary is always a new file, never one that is there already.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failure("cannot create", temp, errno);
  std::size_t done = 0;
  int error = 0;
  // A write may take only part of the bytes, so it resumes at `done`; an interrupted one is tried
  // again.
  while (done < bytes.size() && error == 0) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) error = errno;
  }
  // Closing can report a late write error, so it comes before the rename, which is skipped after
  // any failure.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return failure("cannot write", path, error);
  }
  return {};
}

}  // namespace fliplay::tools
