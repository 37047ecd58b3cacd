#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "program_harness.h"

// Hand-made animation files and host folders for the tests of the start-up, the frame source
// and the DOS file services.
namespace fliplay::testing {

// The fields of a small FLI file: a 128-byte header and FrameCount + 1 frames of 16 bytes
// each (no chunks), padded or cut to `length` when it is set.
struct FliFields {
  int64_t fileSize = -1;        // the header's FileSize; -1 = the file's real length
  uint8_t magic[2] = {0x11, 0xAF};
  uint16_t frameCount = 2;
  uint16_t headerSpeed = 5;
  int64_t length = -1;          // the file's length; -1 = header and frames only
};
std::vector<uint8_t> MakeFli(const FliFields& fields);
// A file whose bytes all differ from their neighbours (i * 7 + i / 251), with a valid header.
std::vector<uint8_t> MakePatternedFli(std::size_t length, int64_t fileSize = -1);

// A fresh host folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path Write(const std::string& relative, const std::vector<uint8_t>& bytes) const;

 private:
  std::filesystem::path path_;
};

// A file without write permission bits (mode 0444) as long as it lives: read-only for DOS,
// whoever runs the tests, the superuser too.
class UnwritableFile {
 public:
  explicit UnwritableFile(std::filesystem::path p);
  ~UnwritableFile();
  UnwritableFile(const UnwritableFile&) = delete;
  UnwritableFile& operator=(const UnwritableFile&) = delete;

 private:
  std::filesystem::path path_;
};

// The machine's video BIOS answers function 1Bh with a static functionality table whose mode
// bitmap has mode 13h or not; returns the count of 1Bh calls it sees.
std::shared_ptr<int> AnswerFunctionality(machine::Machine& m, bool mode13h);

// Runs the command line and the start-up checks with this tail, then `after` where playback
// would begin; the adapter answers function 1Bh with mode 13h supported or not, and
// `functionalityCalls` (when given) receives the number of those calls.
struct StartUpRun {
  Run run;
  int functionalityCalls = 0;
};
StartUpRun RunStartUp(const std::string& tail, machine::MachineSettings settings, std::function<void()> after = {},
                      std::function<void(machine::Machine&)> before = {}, bool mode13h = true);

// Settings for a machine whose current directory is `dir`.
machine::MachineSettings InFolder(const std::filesystem::path& dir);

}  // namespace fliplay::testing
