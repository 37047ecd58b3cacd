#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "machine/fault_plan.h"
#include "machine/host_files.h"
#include "machine/regs.h"

namespace fliplay::machine {

class Machine;

// DOS error codes the file services return in AX with the carry flag set.
enum class DosError : uint8_t {
  InvalidFunction = 0x01,
  FileNotFound = 0x02,
  PathNotFound = 0x03,
  TooManyOpenFiles = 0x04,
  AccessDenied = 0x05,
  InvalidHandle = 0x06,
  InvalidAccessCode = 0x0C,
  InvalidDrive = 0x0F,
  Seek = 0x19,
  FailOnInt24 = 0x53,  // a critical error that the interrupt 24h handler answered with Fail
};

// Critical-error numbers DOS hands to the interrupt 24h handler in the low byte of DI.
inline constexpr uint8_t kCriticalDriveNotReady = 0x02;
inline constexpr uint8_t kCriticalReadFault = 0x0B;
inline constexpr uint8_t kCriticalGeneralFailure = 0x0C;

enum class FileOp : uint8_t { Open, Read, Seek, Close };

// A failure a test makes an operation end in: a DOS error code, or a critical error that DOS
// reports through interrupt 24h first.
struct DosFault {
  bool critical = false;
  uint8_t code = 0;
};

// A DOS name as a host path, or the DOS error that refuses it.
struct DosResolution {
  DosError error{};
  std::filesystem::path path;
  bool ok() const { return error == DosError{}; }
};
// Resolves a DOS name as DOS does on drive C:, the host's root, with this host folder (absolute)
// as its current directory: component by component, each the exact name, else the first in
// byte order that matches ignoring case, else the entry with that short-name alias.
DosResolution ResolveDosName(const HostFiles& host, const std::filesystem::path& currentDirectory,
                             std::string_view name);

// The handle-based file services of DOS (interrupt 21h functions 3Dh, 3Eh, 3Fh, 42h) on the
// machine's host files, with names resolved by ResolveDosName: DOS's current directory is the
// machine's current directory setting.
class DosFiles {
 public:
  // The job file table of a PSP holds 20 handles; 0 to 4 are the standard devices.
  static constexpr uint16_t kHandles = 20;
  static constexpr uint16_t kFirstFileHandle = 5;
  // DOS takes path names of at most 127 characters.
  static constexpr std::size_t kMaxPath = 127;

  explicit DosFiles(Machine& m);
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  void Open(Regs& r);   // 3Dh: DS:DX an ASCIIZ name, AL the access mode; handle in AX
  void Close(Regs& r);  // 3Eh: BX the handle
  void Read(Regs& r);   // 3Fh: BX the handle, CX the count, DS:DX the buffer; bytes read in AX
  void Seek(Regs& r);   // 42h: BX the handle, AL the origin, CX:DX the distance; position in DX:AX

  // Program end: DOS closes every handle the program left open.
  void CloseAllAtExit();
  void StartProgram() { closedAtExit_.clear(); }

  using Resolution = DosResolution;
  Resolution Resolve(std::string_view dosName) const;

  // --- Observability --------------------------------------------------------------------------
  struct OpenFile {
    uint16_t handle;
    std::filesystem::path hostPath;
  };
  std::vector<OpenFile> OpenFiles() const;
  // The handles DOS closed when the last program ended.
  const std::vector<uint16_t>& ClosedAtExit() const { return closedAtExit_; }
  uint64_t Operations(FileOp op) const { return faults_.Calls(op); }
  // Bytes handed to the program by reads, over the machine's life.
  uint64_t BytesRead() const { return bytesRead_; }

  // --- Fault injection ------------------------------------------------------------------------
  // Makes the `occurrence`th operation of this kind (from 1, over the machine's life) fail.
  void FailOperation(FileOp op, uint64_t occurrence, DosFault fault) { faults_.Fail(op, occurrence, fault); }

 private:
  struct Slot {
    HostFiles::Handle handle = -1;  // -1: free
    std::filesystem::path hostPath;
    bool readable = false;  // opened for reading (access mode 0 or 2), as DOS keeps it
  };
  // Counts the operation and applies an injected fault; true when the operation goes ahead.
  bool Begin(FileOp op, Regs& r);
  // A critical error as DOS raises it: interrupt 24h decides; false when it answered Fail
  // (the call then fails with error 53h) and the program is still running.
  bool CriticalError(uint8_t number, Regs& r);
  Slot* Find(uint16_t handle);
  static void Refuse(Regs& r, DosError error);
  std::filesystem::path CurrentDirectory() const;

  Machine& m_;
  HostFiles& host_;
  std::array<Slot, kHandles> slots_;
  std::vector<uint16_t> closedAtExit_;
  uint64_t bytesRead_ = 0;
  FaultPlan<FileOp, DosFault> faults_;
};

}  // namespace fliplay::machine
