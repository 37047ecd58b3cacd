#include "fuzz_targets.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sanitizer/asan_interface.h>

#include "fli/decoder.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/program_runner.h"
#include "machine/video.h"
#include "player/program.h"

namespace fliplay::fuzz {

namespace {

// Presses Esc after a few frames, so that every run ends.
class KeyAfterFrames final : public machine::HostLink {
 public:
  explicit KeyAfterFrames(machine::Machine& m) : m_(m) {}
  void FramePresented(uint32_t) override {
    if (++frames_ == 6) {
      m_.Kbd().QueueKey(m_.Now(), 0x01, true);
      m_.Kbd().QueueKey(m_.Now(), 0x01, false);
    }
  }

 private:
  machine::Machine& m_;
  int frames_ = 0;
};

const std::string& Folder() {
  static const std::string folder = [] {
    std::string name = (std::filesystem::temp_directory_path() / "fliplay-fuzz-XXXXXX").string();
    if (!mkdtemp(name.data())) std::abort();
    return name;
  }();
  return folder;
}

}  // namespace

// Input: 2 bytes of chunk count (little-endian), then the chunk data (at most 65534 bytes).
void FuzzDecodeChunks(const uint8_t* data, std::size_t size) {
  static machine::Machine* m = [] {
    auto* fresh = new machine::Machine();
    fresh->Vid().SetMode(0x13);
    return fresh;
  }();
  if (size < 2) return;
  const auto chunkCount = static_cast<uint16_t>(data[0] | (data[1] << 8));
  const std::size_t bytes = std::min<std::size_t>(size - 2, 65534);
  // The data stands where the frame buffer stands, at the start of a heap segment. The rest of
  // that segment is poisoned, so a read past the chunk data is caught even though it would
  // stay inside the emulated memory.
  const machine::FarPtr buffer{0, machine::kHeapSegment};
  m->Mem().CopyIn(buffer, {data + 2, bytes});
  uint8_t* segment = m->Mem().Segment(buffer.segment);
  ASAN_POISON_MEMORY_REGION(segment + bytes, 0x10000 - bytes);
  {
    machine::CurrentMachineScope scope(*m);
    fli::DecodeChunks(buffer, static_cast<uint16_t>(bytes), chunkCount);
  }
  ASAN_UNPOISON_MEMORY_REGION(segment + bytes, 0x10000 - bytes);
  return;
}

// Input: one byte of options (bit 0: play from disk with -D; bit 1: little extended memory;
// bit 2: no -S0, the header's speed), then the file.
void FuzzPlayer(const uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const uint8_t options = data[0];
  {
    std::ofstream file(Folder() + "/ANIM.FLI", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  machine::MachineSettings settings;
  settings.currentDirectory = Folder();
  if (options & 2) settings.xmsFreeKb = 64;
  machine::Machine m(settings);
  KeyAfterFrames host(m);
  m.SetHost(&host);
  player::FliPlayer program;
  std::string tail = (options & 1) ? " -D" : "";
  if (!(options & 4)) tail += " -S0";
  tail += " anim.fli";
  const auto result = machine::RunProgram(m, program, tail);
  if (!result.fault.empty()) std::abort();  // a fault of ours, never of the input
  return;
}

}  // namespace fliplay::fuzz
