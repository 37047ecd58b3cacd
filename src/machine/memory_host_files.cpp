/*
 * Serves host files from memory, with folders and files held in one sorted table under normalised
 * absolute paths. Lookups by path go through the same key, so different spellings of a path meet
 * at one entry. Opening a file puts a pointer to its entry and a position into a slot table, and
 * the slot's index is the handle that reading, seeking and closing take. Failures come back as
 * errno values beside the result.
 */
#include <algorithm>
#include <cerrno>

#include "machine/host_files.h"

namespace fliplay::machine {

namespace fs = std::filesystem;

std::string MemoryHostFiles::Key(const fs::path& path) const {
  // Purely textual: with a working folder of /w, "a/../b" becomes "/w/b" whether or not "a"
  // exists.
  std::string key = (path.is_absolute() ? path : working_ / path).lexically_normal().string();
  // A trailing slash is dropped so that "/a/" and "/a" share a key; the size test keeps the root's
  // "/".
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

const MemoryHostFiles::Entry* MemoryHostFiles::Find(const fs::path& path) const {
  const auto it = entries_.find(Key(path));
  return it == entries_.end() ? nullptr : &it->second;
}

MemoryHostFiles::OpenFile* MemoryHostFiles::FindOpen(Handle handle) {
  // The sign is tested before the cast, which would turn -1 into a huge index. A slot without an
  // entry is a closed handle.
  if (handle < 0 || static_cast<std::size_t>(handle) >= open_.size() || !open_[static_cast<std::size_t>(handle)].entry) return nullptr;
  return &open_[static_cast<std::size_t>(handle)];
}

void MemoryHostFiles::AddFolder(const fs::path& path) {
  const fs::path key = Key(path);
  // For "/a/b" this adds "/a/b", then "/a". An entry already there is left as it is, even if it is
  // a file.
  for (fs::path p = key; p != p.root_path(); p = p.parent_path()) entries_.try_emplace(p.string(), Entry{true, false, {}});
}

void MemoryHostFiles::AddFile(const fs::path& path, std::vector<uint8_t> bytes, bool readOnly) {
  const fs::path key = Key(path);
  AddFolder(key.parent_path());
  entries_[key.string()] = Entry{false, readOnly, std::move(bytes)};
}

std::vector<std::string> MemoryHostFiles::List(const fs::path& folder) const {
  std::vector<std::string> names;
  const Entry* dir = Find(folder);
  if (!dir || !dir->folder) return names;
  std::string prefix = Key(folder);
  // The slash keeps "/ab" out of a listing of "/a".
  if (prefix.back() != '/') prefix.push_back('/');
  // Below a folder its entries sort together, each followed by what it holds; the root's own
  // key, "/", is its prefix and names nothing.
  for (auto it = entries_.lower_bound(prefix); it != entries_.end() && it->first.starts_with(prefix); ++it) {
    const std::string name = it->first.substr(prefix.size());
    if (!name.empty() && name.find('/') == std::string::npos) names.push_back(name);
  }
  return names;
}

bool MemoryHostFiles::Exists(const fs::path& path) const { return Find(path) != nullptr; }

HostFiles::Status MemoryHostFiles::Stat(const fs::path& path) const {
  const Entry* entry = Find(path);
  if (!entry) return {};
  return {entry->folder ? Kind::Folder : Kind::Regular, entry->bytes.size(), entry->readOnly};
}

HostFiles::Opened MemoryHostFiles::Open(const fs::path& path, Access access) {
  const Entry* entry = Find(path);
  if (!entry) {
    // As on the host: a file standing where a folder should be is ENOTDIR.
    for (fs::path p = fs::path(Key(path)).parent_path(); p != p.root_path(); p = p.parent_path()) {
      const Entry* above = Find(p);
      if (above && !above->folder) return {-1, ENOTDIR};
    }
    return {-1, ENOENT};
  }
  if (entry->folder) return {-1, EISDIR};
  if (entry->readOnly && access != Access::Read) return {-1, EACCES};
  const OpenFile file{entry, access != Access::Write, 0};
  // A closed slot is reused before the table grows: with 0, 1 and 2 open, closing 1 makes the next
  // handle 1. Slots are never erased, since that would renumber the handles after them.
  const auto free = std::find_if(open_.begin(), open_.end(), [](const OpenFile& f) { return !f.entry; });
  if (free != open_.end()) {
    *free = file;
    return {static_cast<Handle>(free - open_.begin()), 0};
  }
  open_.push_back(file);
  return {static_cast<Handle>(open_.size() - 1), 0};
}

HostFiles::Transfer MemoryHostFiles::Read(Handle handle, std::span<uint8_t> into) {
  OpenFile* file = FindOpen(handle);
  if (!file || !file->readable) return {0, EBADF};
  const std::vector<uint8_t>& bytes = file->entry->bytes;
  // At or past the end a read gives 0 bytes and no error; returning here also keeps the unsigned
  // subtraction below from wrapping.
  if (file->position >= bytes.size()) return {0, 0};
  const std::size_t n = std::min<uint64_t>(into.size(), bytes.size() - file->position);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(file->position), n, into.begin());
  file->position += n;
  return {n, 0};
}

HostFiles::Position MemoryHostFiles::Seek(Handle handle, int64_t offset, Origin from) {
  OpenFile* file = FindOpen(handle);
  if (!file) return {0, EBADF};
  int64_t base = 0;
  switch (from) {
    case Origin::Start: base = 0; break;
    case Origin::Current: base = static_cast<int64_t>(file->position); break;
    case Origin::End: base = static_cast<int64_t>(file->entry->bytes.size()); break;
  }
  const int64_t position = base + offset;
  // A position past the end is accepted; only one before the start is refused.
  if (position < 0) return {0, EINVAL};
  file->position = static_cast<uint64_t>(position);
  return {position, 0};
}

void MemoryHostFiles::Close(Handle handle) {
  if (OpenFile* file = FindOpen(handle)) *file = {};
}

}  // namespace fliplay::machine
