#include "fuzz_targets.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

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
  void FramePresented(const machine::FrameView&) override {
    if (++frames_ == 6) {
      m_.Kbd().QueueKey(m_.Now(), 0x01, true);
      m_.Kbd().QueueKey(m_.Now(), 0x01, false);
    }
  }

 private:
  machine::Machine& m_;
  int frames_ = 0;
};

// A host folder of this process for the animation file, removed when the process ends.
const std::string& Folder() {
  struct TempFolder {
    std::string path;
    TempFolder() : path((std::filesystem::temp_directory_path() / "fliplay-fuzz-XXXXXX").string()) {
      if (!mkdtemp(path.data())) std::abort();
    }
    ~TempFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const TempFolder folder;
  return folder.path;
}

}  // namespace

// Input: 2 bytes of chunk count (little-endian), then the chunk data (at most 65534 bytes).
uint64_t FuzzDecodeChunks(const uint8_t* data, std::size_t size, uint8_t tailFill) {
  static machine::Machine* m = new machine::Machine();
  if (size < 2) return 0;
  m->Vid().SetMode(0x13);
  const auto chunkCount = static_cast<uint16_t>(data[0] | (data[1] << 8));
  const std::size_t bytes = std::min<std::size_t>(size - 2, 65534);
  // The data stands where the frame buffer stands, at the start of a heap segment. The rest of
  // that segment is poisoned, so a read past the chunk data is caught even though it would
  // stay inside the emulated memory.
  const machine::FarPtr buffer{0, machine::kHeapSegment};
  m->Mem().CopyIn(buffer, {data + 2, bytes});
  m->Mem().Fill(machine::FarPtr{static_cast<uint16_t>(bytes), buffer.segment}, tailFill, 0x10000 - bytes);
  uint8_t* segment = m->Mem().Segment(buffer.segment);
  ASAN_POISON_MEMORY_REGION(segment + bytes, 0x10000 - bytes);
  {
    machine::CurrentMachineScope scope(*m);
    fli::DecodeChunks(buffer, static_cast<uint16_t>(bytes), chunkCount);
  }
  ASAN_UNPOISON_MEMORY_REGION(segment + bytes, 0x10000 - bytes);
  if (!m->InterruptsEnabled()) std::abort();  // the decoder unmasks them at its end, always
  const auto* window = reinterpret_cast<const char*>(m->Mem().Segment(0xA000));
  const auto* dac = reinterpret_cast<const char*>(m->Vid().Dac().data());
  const std::hash<std::string_view> hash;
  const uint64_t digest = hash({window, 0x10000}) * 31 + hash({dac, sizeof(machine::Video::Palette)});
  return digest;
}

// Input: one byte of options (bit 0: play from disk with -D; bit 1: little extended memory;
// bit 2: no -S0, the header's speed), then the file.
int FuzzPlayer(const uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  const uint8_t options = data[0];
  const std::string path = Folder() + "/ANIM.FLI";
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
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
  if (!result.fault.empty()) {  // a fault of ours, never of the input
    std::fprintf(stderr, "fault: %s\n", result.fault.c_str());
    std::abort();
  }
  // The player opens its file for read/write access but must never write to it.
  std::ifstream file(path, std::ios::binary);
  const std::string after{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (after.size() != size - 1 || std::memcmp(after.data(), data + 1, after.size()) != 0) {
    std::fprintf(stderr, "the animation file was changed: %zu bytes, %zu before\n", after.size(), size - 1);
    std::abort();
  }
  return result.exitStatus;
}

}  // namespace fliplay::fuzz
