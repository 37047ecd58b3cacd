#include "host/outputs/temporary_file.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <system_error>

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

// Room for the dots, the longest process id and attempt count: "." + name + "." + pid + "-NN".
constexpr std::size_t kDecorationBytes = 2 + 10 + 3;

fs::path FolderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

std::size_t NameMax(const fs::path& folder) {
  const long max = pathconf(folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

// ".NAME." with NAME cut so that any temporary of this suffix fits; the same for every run, so
// a later run finds an earlier one's temporaries. A cut never splits a UTF-8 character.
std::string Prefix(const fs::path& path, std::string_view suffix) {
  std::string name = path.filename().string();
  const std::size_t max = NameMax(FolderOf(path));
  const std::size_t room = max > kDecorationBytes + suffix.size() ? max - kDecorationBytes - suffix.size() : 1;
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return "." + name + ".";
}

// The temporaries being written, in a table of fixed size that a signal handler can walk. A
// slot is free, being filled by its writer, naming a file being created, or naming a file made.
enum SlotState : int { kFree, kFilling, kCreating, kMade };
constexpr std::size_t kPendingSlots = 16;
struct PendingSlot {
  std::atomic<int> state{kFree};
  char name[PATH_MAX];
};
PendingSlot pending[kPendingSlots];
// Set once the process ends at once: no temporary may be made any more.
std::atomic<bool> closing{false};

// A slot naming `temporary` in kCreating; null when none is free or the name does not fit (only
// a process ending at once would miss the file).
PendingSlot* Claim(const fs::path& temporary) {
  const std::string& name = temporary.native();
  if (name.size() >= PATH_MAX) return nullptr;
  for (PendingSlot& slot : pending) {
    int free = kFree;
    if (!slot.state.compare_exchange_strong(free, kFilling)) continue;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.state = kCreating;
    return &slot;
  }
  return nullptr;
}

void Release(PendingSlot* slot) {
  if (slot) slot->state = kFree;
}

int64_t MonotonicNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

void UnlinkNamed() {
  for (PendingSlot& slot : pending) {
    const int state = slot.state.load();
    if (state == kCreating || state == kMade) ::unlink(slot.name);
  }
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

fs::path TemporaryName(const fs::path& path, int attempt, std::string_view suffix) {
  std::string name = Prefix(path, suffix) + std::to_string(getpid());
  if (attempt > 0) name += "-" + std::to_string(attempt);
  name += suffix;
  return FolderOf(path) / name;
}

int CreateTemporaryFile(const fs::path& path, std::string_view suffix, fs::path& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = TemporaryName(path, attempt, suffix);
    // The slot names the file before it exists, and the end is looked for on both sides of
    // the open: a process ending at once while another thread makes a temporary removes it.
    PendingSlot* slot = Claim(temporary);
    if (closing.load()) {
      Release(slot);
      errno = EINTR;
      return -1;
    }
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    const int saved = errno;
    if (fd >= 0 && closing.load()) {
      ::unlink(temporary.c_str());
      ::close(fd);
      Release(slot);
      errno = EINTR;
      return -1;
    }
    if (fd >= 0) {
      if (slot) slot->state = kMade;
      return fd;
    }
    Release(slot);
    errno = saved;
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

void DropTemporary(const fs::path& temporary) {
  for (PendingSlot& slot : pending) {
    if (slot.state.load() != kMade || std::strcmp(slot.name, temporary.c_str()) != 0) continue;
    int made = kMade;
    if (slot.state.compare_exchange_strong(made, kFilling)) slot.state = kFree;
    return;
  }
}

void RemoveTemporariesAtOnce() {
  closing = true;
  UnlinkNamed();
  // A writer between its slot and its open sees the end and removes its own file; give it a
  // moment (not forever: it may be the thread this handler interrupted), then look again.
  const int64_t until = MonotonicNanoseconds() + 20'000'000;
  for (;;) {
    bool busy = false;
    for (const PendingSlot& slot : pending) {
      const int state = slot.state.load();
      busy = busy || state == kFilling || state == kCreating;
    }
    if (!busy || MonotonicNanoseconds() > until) break;
  }
  UnlinkNamed();
}

namespace {

// Whether `name` is a temporary of a run no longer alive: `prefix`, the process id, maybe "-"
// and the attempt, and `suffix`.
bool IsStale(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) {
    return false;
  }
  const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::string_view pid = middle.substr(0, middle.find('-'));
  if (!AllDigits(pid) || pid.size() > 10) return false;
  if (pid.size() < middle.size() && !AllDigits(middle.substr(pid.size() + 1))) return false;
  const long long id = std::stoll(std::string(pid));
  if (id <= 0 || id > INT_MAX || id == getpid()) return false;
  return kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;  // else that run is still going
}

void RemoveIfFile(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);
}

}  // namespace

void RemoveStaleTemporaries(const fs::path& path, std::string_view suffix) {
  const std::string prefix = Prefix(path, suffix);
  std::error_code ec;
  for (fs::directory_iterator it(FolderOf(path), ec), end; !ec && it != end; it.increment(ec)) {
    if (IsStale(it->path().filename().string(), prefix, suffix)) RemoveIfFile(it->path());
  }
}

void RemoveStaleTemporariesIn(const fs::path& folder, std::string_view suffix, bool (*isOutput)(std::string_view)) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // ".NAME.": the output's name runs to the dot before the process id.
    if (!name.starts_with(".") || !name.ends_with(suffix)) continue;
    const std::size_t dot = name.rfind('.', name.size() - suffix.size() - 1);
    if (dot == std::string::npos || dot == 0) continue;
    const std::string output = name.substr(1, dot - 1);
    if (isOutput(output) && IsStale(name, Prefix(folder / output, suffix), suffix)) RemoveIfFile(it->path());
  }
}

}  // namespace fliplay::host
