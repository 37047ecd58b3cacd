#include "host/outputs/output_guard.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "machine/host_files.h"

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

// Whether two paths name one file, following links; false when either cannot be found.
bool SameFile(const fs::path& a, const fs::path& b) {
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The name a write of `path` creates: a symbolic link that leads nowhere yet creates its
// target. The kernel's own limit on links in a row ends a loop.
fs::path CreatedName(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

fs::path FolderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

}  // namespace

bool WritesOverAnimation(const fs::path& animation, std::string_view animationShortName, const fs::path& output) {
  if (SameFile(animation, output)) return true;
  const fs::path created = CreatedName(output);
  const std::string name = created.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  // DOS's name for the animation is its own or its short-name alias; a file created under either
  // would be the one the program opens.
  const bool dosName = machine::SameIgnoringCase(name, animation.filename().string()) ||
                       machine::SameIgnoringCase(name, animationShortName);
  return dosName && SameFile(FolderOf(created), FolderOf(animation));
}

bool WritesOverAnimation(const fs::path& animation, const fs::path& output) {
  return WritesOverAnimation(animation, machine::RealHostFiles().ShortName(animation), output);
}

OutputGuard::OutputGuard(std::optional<fs::path> animation) : animation_(std::move(animation)) {
  // The alias is the one the program was given; a recording's frames, short names all, cannot
  // change it, so the folder is listed once, not for every file a run creates.
  if (animation_) animationShortName_ = machine::RealHostFiles().ShortName(*animation_);
}

OutputGuard::OutputGuard(fs::path animation, std::string shortName, uint64_t device, uint64_t inode)
    : animation_(std::move(animation)),
      animationShortName_(std::move(shortName)),
      pinned_(true),
      device_(device),
      inode_(inode) {
  // The name as given may end in a dot that no host name has ("intro."): DOS's name is without.
  if (animationShortName_.ends_with('.')) animationShortName_.pop_back();
  // Played by a DOS name of its own: the folder's alias for it, as the program was not given one.
  if (animationShortName_.empty()) animationShortName_ = machine::RealHostFiles().ShortName(*animation_);
}

std::string OutputGuard::Refusal(std::string_view what, const fs::path& output) const {
  struct stat st{};
  const bool pinnedFile = pinned_ && ::stat(output.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
  if (!animation_ || (!pinnedFile && !WritesOverAnimation(*animation_, animationShortName_, output))) return {};
  return "refusing to write " + std::string(what) + " " + output.string() + " over the animation " +
         animation_->string();
}

}  // namespace fliplay::host
