#include "host/outputs/output_guard.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "machine/dos_files.h"

namespace fliplay::host {
namespace {

namespace fs = std::filesystem;

char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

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

bool WritesOverAnimation(const fs::path& animation, const fs::path& output) {
  if (SameFile(animation, output)) return true;
  const fs::path created = CreatedName(output);
  const std::string name = created.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  return SameIgnoringCase(name, animation.filename().string()) && SameFile(FolderOf(created), FolderOf(animation));
}

std::optional<fs::path> FindAnimation(std::string_view commandTail, const machine::DosFiles& files) {
  // The words of the tail as the program's ParamStr splits them: at any byte up to the blank.
  std::string word;
  for (std::size_t i = 0; i <= commandTail.size(); ++i) {
    const bool end = i == commandTail.size() || static_cast<unsigned char>(commandTail[i]) <= 0x20;
    if (!end) {
      word.push_back(FoldCase(commandTail[i]));
      continue;
    }
    if (word.empty()) continue;
    if (word[0] != '-') break;
    word.clear();
  }
  if (word.empty()) return std::nullopt;
  // FileName holds 13 characters: the program opens what is left of a longer name.
  word.resize(std::min<std::size_t>(word.size(), 13));
  if (word.find('.') == std::string::npos) word = (word + ".FLI").substr(0, 13);
  const machine::DosFiles::Resolution where = files.Resolve(word);
  if (!where.ok()) return std::nullopt;
  return where.path;
}

std::string OutputGuard::Refusal(std::string_view what, const fs::path& output) const {
  if (!animation_ || !WritesOverAnimation(*animation_, output)) return {};
  return "refusing to write " + std::string(what) + " " + output.string() + " over the animation " +
         animation_->string();
}

}  // namespace fliplay::host
