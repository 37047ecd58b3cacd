#include "machine/dos_files.h"

#include <cerrno>
#include <memory>
#include <string_view>

#include "machine/dos.h"
#include "machine/machine.h"

namespace fliplay::machine {
namespace {

namespace fs = std::filesystem;

constexpr char kDrive = 'C';

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Characters DOS does not take in a file name: control characters and the wildcards and
// punctuation that its command line gives a meaning.
bool ValidNameCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && std::string_view("\"*+,;<=>?[]|").find(c) == std::string_view::npos;
}

// The entry of `dir` called `name`: the exact name when the host has it, otherwise the first
// (in byte order) whose name matches ignoring case, otherwise the one with that short-name
// alias; a name ending in a dot is looked for without it. Empty when there is none.
fs::path MatchEntry(const HostFiles& host, const fs::path& dir, std::string name) {
  const fs::path exact = dir / name;
  // What the host holds under the very name comes first: a file DOS was given by that name.
  if (host.Exists(exact)) return exact;
  // A dot with nothing after it is an empty extension: "INTRO." is the file INTRO.
  if (name.size() > 1 && name.back() == '.' && name != "..") name.pop_back();
  if (host.Exists(dir / name)) return dir / name;
  std::string best;
  for (const std::string& entry : host.List(dir)) {
    if (SameIgnoringCase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  if (!best.empty()) return dir / best;
  for (const ShortNameAlias& a : host.Aliases(dir)) {
    if (SameIgnoringCase(a.alias, name)) return dir / a.name;
  }
  return {};
}

DosError FromErrno(int error) {
  switch (error) {
    case ENOENT: return DosError::FileNotFound;
    case ENOTDIR: return DosError::PathNotFound;
    case EMFILE:
    case ENFILE: return DosError::TooManyOpenFiles;
    default: return DosError::AccessDenied;  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY and the like
  }
}

}  // namespace

DosFiles::DosFiles(Machine& m) : m_(m), host_(m.HostFileSystem()) {}

DosFiles::~DosFiles() {
  for (Slot& slot : slots_) {
    if (slot.handle >= 0) host_.Close(slot.handle);
  }
}

fs::path DosFiles::CurrentDirectory() const {
  const fs::path& setting = m_.Settings().currentDirectory;
  if (setting.is_absolute()) return setting.lexically_normal();
  const fs::path working = host_.WorkingDirectory();
  return (setting.empty() ? working : working / setting).lexically_normal();
}

DosResolution ResolveDosName(const HostFiles& host, const fs::path& currentDirectory, std::string_view name) {
  if (name.empty()) return {DosError::FileNotFound, {}};
  if (name.size() > DosFiles::kMaxPath) return {DosError::PathNotFound, {}};
  std::size_t pos = 0;
  if (name.size() >= 2 && name[1] == ':') {
    if (FoldCase(name[0]) != kDrive) return {DosError::InvalidDrive, {}};
    pos = 2;
  }
  fs::path dir = currentDirectory;
  if (pos < name.size() && IsSeparator(name[pos])) {
    dir = dir.root_path();
    ++pos;
  }
  // Splits the rest at either separator; each component is looked up in the directory the
  // previous one named.
  std::vector<std::string> components;
  std::string component;
  for (; pos < name.size(); ++pos) {
    if (IsSeparator(name[pos])) {
      components.push_back(std::move(component));
      component.clear();
    } else {
      component.push_back(name[pos]);
    }
  }
  components.push_back(std::move(component));
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    const DosError notFound = last ? DosError::FileNotFound : DosError::PathNotFound;
    const std::string& c = components[i];
    // An empty component (a doubled or trailing separator, or no name at all) names nothing.
    if (c.empty()) return {DosError::PathNotFound, {}};
    for (char ch : c) {
      if (!ValidNameCharacter(ch)) return {notFound, {}};
    }
    if (c == ".") continue;
    if (c == "..") {
      if (dir == dir.root_path()) return {DosError::PathNotFound, {}};
      dir = dir.parent_path();
      continue;
    }
    fs::path entry = MatchEntry(host, dir, c);
    if (entry.empty()) return {notFound, {}};
    if (!last && host.Stat(entry).kind != HostFiles::Kind::Folder) return {DosError::PathNotFound, {}};
    dir = std::move(entry);
  }
  if (components.back() == "." || components.back() == "..") return {DosError::AccessDenied, {}};
  return {DosError{}, dir};
}

DosFiles::Resolution DosFiles::Resolve(std::string_view name) const { return ResolveDosName(host_, CurrentDirectory(), name); }

void DosFiles::Refuse(Regs& r, DosError error) {
  r.ax = static_cast<uint16_t>(error);
  r.carry = true;
}

DosFiles::Slot* DosFiles::Find(uint16_t handle) {
  if (handle < kFirstFileHandle || handle >= kHandles || slots_[handle].handle < 0) return nullptr;
  return &slots_[handle];
}

bool DosFiles::CriticalError(uint8_t number, Regs& r) {
  // AH: a disk error in the data area during a read, with Fail, Retry and Ignore allowed;
  // AL: the drive (0 = A:); DI: the error number.
  Regs c;
  c.SetAH(0x38 | 0x06);
  c.SetAL(static_cast<uint8_t>(kDrive - 'A'));
  c.di = number;
  m_.Int(board::kCriticalErrorVector, c);
  switch (c.AL()) {
    case 0:  // ignore: the operation goes on as if nothing had failed
    case 1:  // retry: the fault is gone on the second attempt
      return true;
    case 2:  // abort: DOS ends the program
      m_.DosServices().EndProgram();
      throw ProgramTerminated{0};
    default:  // fail
      Refuse(r, DosError::FailOnInt24);
      return false;
  }
}

bool DosFiles::Begin(FileOp op, Regs& r) {
  if (const auto fault = faults_.Call(op)) {
    if (fault->critical) return CriticalError(fault->code, r);
    r.ax = fault->code;
    r.carry = true;
    return false;
  }
  r.carry = false;
  return true;
}

void DosFiles::Open(Regs& r) {
  if (!Begin(FileOp::Open, r)) return;
  const Memory& mem = m_.Mem();
  // The name is ASCIIZ; one that does not end within the longest path DOS takes is refused.
  std::string name;
  const FarPtr at{r.dx, r.ds};
  for (uint16_t i = 0;; ++i) {
    const char c = static_cast<char>(mem.Read8(at.Plus(i)));
    if (c == '\0') break;
    if (name.size() == kMaxPath) return Refuse(r, DosError::PathNotFound);
    name.push_back(c);
  }
  HostFiles::Access access{};
  switch (r.AL() & 0x07) {  // bits 4-6 are the sharing mode, which one program cannot violate
    case 0: access = HostFiles::Access::Read; break;
    case 1: access = HostFiles::Access::Write; break;
    case 2: access = HostFiles::Access::ReadWrite; break;
    default: return Refuse(r, DosError::InvalidAccessCode);
  }
  const Resolution where = Resolve(name);
  if (!where.ok()) return Refuse(r, where.error);
  uint16_t handle = kFirstFileHandle;
  while (handle < kHandles && slots_[handle].handle >= 0) ++handle;
  if (handle == kHandles) return Refuse(r, DosError::TooManyOpenFiles);
  // Only regular files are DOS files; the host refuses anything else.
  const HostFiles::Opened opened = host_.Open(where.path, access);
  if (opened.error != 0) return Refuse(r, FromErrno(opened.error));
  slots_[handle] = {opened.handle, where.path, access != HostFiles::Access::Write};
  r.ax = handle;
}

void DosFiles::Close(Regs& r) {
  if (!Begin(FileOp::Close, r)) return;
  Slot* slot = Find(r.bx);
  if (!slot) return Refuse(r, DosError::InvalidHandle);
  host_.Close(slot->handle);
  *slot = {};
}

void DosFiles::Read(Regs& r) {
  if (!Begin(FileOp::Read, r)) return;
  Slot* slot = Find(r.bx);
  if (!slot) return Refuse(r, DosError::InvalidHandle);
  if (!slot->readable) return Refuse(r, DosError::AccessDenied);
  // The host reads straight into the caller's buffer when it lies whole in its segment, as a
  // disk's sectors are transferred; one that wraps goes through a host buffer, filled before
  // anything reads it, so not cleared first.
  uint8_t* segment = m_.Mem().Segment(r.ds);
  const bool direct = segment != nullptr && r.cx <= 0x10000u - r.dx;
  std::unique_ptr<uint8_t[]> staged;
  if (!direct) staged.reset(new uint8_t[r.cx]);
  const std::span<uint8_t> into = direct ? std::span<uint8_t>(segment + r.dx, r.cx) : std::span<uint8_t>(staged.get(), r.cx);
  const HostFiles::Transfer read = host_.Read(slot->handle, into);
  if (read.error != 0) {
    // A failing device is a critical error, as a disk's read fault is; otherwise access denied.
    // What was read before the error is in the buffer, as the sectors before a bad one are.
    if (read.error != EIO) return Refuse(r, DosError::AccessDenied);
    if (!CriticalError(kCriticalReadFault, r)) return;
  }
  const std::size_t got = read.bytes;
  if (!direct) m_.Mem().CopyIn(FarPtr{r.dx, r.ds}, {staged.get(), got});
  m_.Spend(got / std::max<uint32_t>(1, m_.Settings().cost.bytesPerClock));
  bytesRead_ += got;
  r.carry = false;
  r.ax = static_cast<uint16_t>(got);
}

void DosFiles::Seek(Regs& r) {
  if (!Begin(FileOp::Seek, r)) return;
  Slot* slot = Find(r.bx);
  if (!slot) return Refuse(r, DosError::InvalidHandle);
  const uint32_t distance = (uint32_t{r.cx} << 16) | r.dx;
  int64_t offset = 0;
  HostFiles::Origin from{};
  switch (r.AL()) {
    case 0: offset = distance; from = HostFiles::Origin::Start; break;  // from the start, unsigned
    case 1: offset = static_cast<int32_t>(distance); from = HostFiles::Origin::Current; break;
    case 2: offset = static_cast<int32_t>(distance); from = HostFiles::Origin::End; break;
    default: return Refuse(r, DosError::InvalidFunction);
  }
  const HostFiles::Position position = host_.Seek(slot->handle, offset, from);
  // A position before the start of the file is refused rather than kept.
  if (position.error != 0) return Refuse(r, DosError::Seek);
  r.ax = static_cast<uint16_t>(position.offset);
  r.dx = static_cast<uint16_t>(static_cast<uint64_t>(position.offset) >> 16);
}

void DosFiles::CloseAllAtExit() {
  for (uint16_t handle = kFirstFileHandle; handle < kHandles; ++handle) {
    if (slots_[handle].handle < 0) continue;
    host_.Close(slots_[handle].handle);
    slots_[handle] = {};
    closedAtExit_.push_back(handle);
  }
}

std::vector<DosFiles::OpenFile> DosFiles::OpenFiles() const {
  std::vector<OpenFile> files;
  for (uint16_t handle = kFirstFileHandle; handle < kHandles; ++handle) {
    if (slots_[handle].handle >= 0) files.push_back({handle, slots_[handle].hostPath});
  }
  return files;
}

}  // namespace fliplay::machine
