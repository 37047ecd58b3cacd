#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/case_fold.h"

namespace fliplay::machine {

// DOS compares names ignoring case (FoldCase).
bool SameIgnoringCase(std::string_view a, std::string_view b);

// Whether DOS can use a host name as it stands: an 8.3 name, one to eight characters and
// optionally a dot and one to three more, of those a short name may hold (letters, digits and
// ! # $ % & ' ( ) - @ ^ _ ` { } ~; no blank, and no byte above 7Fh, whose code page the host's
// names do not share).
bool IsShortName(std::string_view name);

// The short name DOS gives an entry it cannot reach by its own name, as DOS long-name systems
// form them: up to six of the name's short-name characters, upper-cased, "~" and a number, and
// a dot and up to three of the extension's ("diebarney_DE.FLI" -> "DIEBAR~1.FLI"). A name with
// none of those characters before its extension takes "FILE" in their place.
struct ShortNameAlias {
  std::string alias;
  std::string name;
};
// The aliases of a folder whose entries have these names: one for each entry that is not a short
// name, or whose upper-cased name DOS resolves to another entry ("Intro.fli" beside "INTRO.FLI").
// The entries take their numbers in byte order of their names, each the lowest that leaves the
// alias unlike every name and every alias before it, ignoring case; so the aliases depend only on
// what the folder holds.
std::vector<ShortNameAlias> ShortNameAliases(std::vector<std::string> names);

// The host files that DOS serves as its drive C: the real file system, or an in-memory tree
// for tests, fuzzing and the web page. Paths are host paths, absolute ones from "/"; failures
// are errno values (ENOENT, EACCES ...), which DOS turns into its own error codes.
class HostFiles {
 public:
  enum class Kind : uint8_t { None, Folder, Regular, Other };
  struct Status {
    Kind kind = Kind::None;
    uint64_t bytes = 0;
    // DOS's read-only attribute: no write permission bit at all, or on a read-only file system.
    // An open for writing is refused then; any other file the user may read opens.
    bool readOnly = false;
  };
  enum class Access : uint8_t { Read, Write, ReadWrite };
  enum class Origin : uint8_t { Start, Current, End };
  using Handle = int;
  struct Opened {
    Handle handle = -1;
    int error = 0;
  };
  struct Transfer {
    std::size_t bytes = 0;  // those read before an error count too
    int error = 0;
  };
  struct Position {
    int64_t offset = 0;
    int error = 0;
  };

  virtual ~HostFiles() = default;

  // The folder a relative path starts from.
  virtual std::filesystem::path WorkingDirectory() const = 0;
  // The names in a folder, in no particular order; as many as could be read.
  virtual std::vector<std::string> List(const std::filesystem::path& folder) const = 0;
  // Whether the path names an entry of any kind (a symbolic link that leads nowhere counts).
  virtual bool Exists(const std::filesystem::path& path) const = 0;
  // What the path names, following symbolic links.
  virtual Status Stat(const std::filesystem::path& path) const = 0;
  // The path absolute, as the kernel resolves it (a symbolic link before ".." is followed
  // first); where it cannot say (a path too long for it, a name that leads nowhere), the path
  // made absolute and lexically normal.
  virtual std::filesystem::path Canonical(const std::filesystem::path& path) const = 0;

  // Only a regular file opens; a folder, device or pipe is refused.
  virtual Opened Open(const std::filesystem::path& path, Access access) = 0;
  // Fills `into`, short only at the end of the file or on an error.
  virtual Transfer Read(Handle handle, std::span<uint8_t> into) = 0;
  // A position before the start of the file is refused (EINVAL); one past the end is kept.
  virtual Position Seek(Handle handle, int64_t offset, Origin from) = 0;
  virtual void Close(Handle handle) = 0;

  // The aliases of the entries of `folder` (ShortNameAliases of its listing).
  std::vector<ShortNameAlias> Aliases(const std::filesystem::path& folder) const;
  // The name DOS reaches the entry at `path` by from its folder: its own, or its alias.
  std::string ShortName(const std::filesystem::path& path) const;
};

class ReadAhead;

// The host's own file system, through POSIX calls. Reads are served ahead from a buffer per
// open file (machine/read_ahead.h).
//
// Paths longer than PATH_MAX are reached a piece at a time, as the kernel would resolve them.
// One file may be pinned: the host opened it before the run, and its DOS path names that open
// file, whatever the folder holds later.
class RealHostFiles final : public HostFiles {
 public:
  struct Pinned {
    std::filesystem::path dosPath;  // the host path DOS asks for, lexically normal
    int fd = -1;                    // owned; a regular file opened for reading
    Pinned(std::filesystem::path path, int descriptor) : dosPath(std::move(path)), fd(descriptor) {}
    ~Pinned();
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
  };
  // Opens the file at `typed` (as the kernel resolves it) to be pinned under `dosPath`. A file
  // that is not a regular one (a pipe, a device) is read whole into an anonymous file first, up
  // to `mostUnseekableBytes`; beyond, EFBIG. Null with the errno that refused it.
  static std::shared_ptr<const Pinned> OpenToPin(const std::filesystem::path& typed, std::filesystem::path dosPath,
                                                 uint64_t mostUnseekableBytes, int& error);

  RealHostFiles();
  ~RealHostFiles() override;
  std::filesystem::path WorkingDirectory() const override;
  std::vector<std::string> List(const std::filesystem::path& folder) const override;
  bool Exists(const std::filesystem::path& path) const override;
  Status Stat(const std::filesystem::path& path) const override;
  std::filesystem::path Canonical(const std::filesystem::path& path) const override;
  Opened Open(const std::filesystem::path& path, Access access) override;
  Transfer Read(Handle handle, std::span<uint8_t> into) override;
  Position Seek(Handle handle, int64_t offset, Origin from) override;
  void Close(Handle handle) override;

  void Pin(std::shared_ptr<const Pinned> pinned);

  // Why a file is read-only for DOS (Status::readOnly), for a person to be told what to do.
  enum class ReadOnlyCause { None, NoWriteBit, ReadOnlyFileSystem };
  ReadOnlyCause WhyReadOnly(const std::filesystem::path& path) const;

 private:
  class Uncached;
  bool IsPinned(const std::filesystem::path& path) const;
  static Opened Reopen(const Pinned& pinned);
  std::shared_ptr<const Pinned> pinned_;
  std::unique_ptr<Uncached> uncached_;
  std::unique_ptr<ReadAhead> readAhead_;
};

// A tree of folders and files held in memory, rooted at "/", which is also the working
// directory unless a test sets another. Files never change: nothing here writes, and a read-only file refuses to open for
// writing as one without write permission does on the host.
class MemoryHostFiles final : public HostFiles {
 public:
  // Adds a file, and the folders on its way that are missing; a file already there is replaced.
  void AddFile(const std::filesystem::path& path, std::vector<uint8_t> bytes, bool readOnly = false);
  void AddFolder(const std::filesystem::path& path);

  // The folder relative paths start from, an absolute one.
  void SetWorkingDirectory(const std::filesystem::path& folder) { working_ = folder; }

  std::filesystem::path WorkingDirectory() const override { return working_; }
  std::vector<std::string> List(const std::filesystem::path& folder) const override;
  bool Exists(const std::filesystem::path& path) const override;
  Status Stat(const std::filesystem::path& path) const override;
  std::filesystem::path Canonical(const std::filesystem::path& path) const override { return Key(path); }
  Opened Open(const std::filesystem::path& path, Access access) override;
  Transfer Read(Handle handle, std::span<uint8_t> into) override;
  Position Seek(Handle handle, int64_t offset, Origin from) override;
  void Close(Handle handle) override;

 private:
  struct Entry {
    bool folder = false;
    bool readOnly = false;
    std::vector<uint8_t> bytes;
  };
  struct OpenFile {
    const Entry* entry = nullptr;  // null for a free handle
    bool readable = false;
    uint64_t position = 0;
  };
  // Entries by their absolute, normal path ("/Work/plain.fli"); the root is always there. A
  // relative path starts from the working directory.
  std::string Key(const std::filesystem::path& path) const;
  const Entry* Find(const std::filesystem::path& path) const;
  OpenFile* FindOpen(Handle handle);

  std::map<std::string, Entry> entries_{{"/", Entry{true, false, {}}}};
  std::vector<OpenFile> open_;
  std::filesystem::path working_ = "/";
};

}  // namespace fliplay::machine
