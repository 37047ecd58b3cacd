#include "fuzz_targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "fli/decoder.h"
#include "machine/host_files.h"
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
  // A fresh machine on its own in-memory files for every input: nothing carries over from one
  // run to the next, and no host file is touched.
  auto files = std::make_shared<machine::MemoryHostFiles>();
  files->AddFile("/ANIM.FLI", std::vector<uint8_t>(data + 1, data + size));
  machine::MachineSettings settings;
  settings.hostFiles = std::move(files);
  settings.currentDirectory = "/";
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
  return result.exitStatus;
}

}  // namespace fliplay::fuzz
