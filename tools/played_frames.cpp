/*
 * Plays an FLI held in memory through the real player on an emulated machine and hands its frames
 * to a callback. PlayFrames sets up the files and the machine, and FrameTaker, attached as the
 * host, receives output and frames while RunProgram runs. Both fill the same PlayedRun.
 */
#include "played_frames.h"

#include <algorithm>
#include <memory>

#include "machine/host_files.h"
#include "machine/host_link.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/program_runner.h"
#include "player/program.h"

namespace fliplay::tools {
namespace {

constexpr uint8_t kEscScanCode = 0x01;

// Takes the frames as the program presents them and presses Esc once it has enough.
class FrameTaker final : public machine::HostLink {
 public:
  FrameTaker(machine::Machine& m, PlayedRun& out, std::size_t count, const std::function<void(const Picture&)>& take)
      : m_(m), out_(out), count_(count), take_(take) {}
  void StandardOutput(uint8_t ch) override { out_.output.push_back(static_cast<char>(ch)); }
  void FramePresented(const machine::FrameView& frame) override {
    // Frames presented between the Esc and the program's end are ignored.
    if (out_.framesTaken == count_) return;
    std::copy(frame.pixels.begin(), frame.pixels.end(), picture_.pixels.begin());
    for (int e = 0; e < 256; ++e) picture_.palette[e] = frame.dac[e];
    take_(picture_);
    if (++out_.framesTaken == count_) {
      // Press and release are both queued, as a real key would send them.
      m_.Kbd().QueueKey(m_.Now(), kEscScanCode, true);
      m_.Kbd().QueueKey(m_.Now(), kEscScanCode, false);
    }
  }

 private:
  machine::Machine& m_;
  PlayedRun& out_;
  std::size_t count_;
  // Held by reference, so the caller's function has to outlive the run.
  const std::function<void(const Picture&)>& take_;
  // Overwritten by each frame; a receiver that wants to keep one has to copy it.
  Picture picture_;
};

}  // namespace

PlayedRun PlayFrames(std::span<const uint8_t> file, std::size_t count, const std::function<void(const Picture&)>& take) {
  PlayedRun played;
  auto files = std::make_shared<machine::MemoryHostFiles>();
  files->AddFile("/ANIM.FLI", std::vector<uint8_t>(file.begin(), file.end()));
  machine::MachineSettings settings;
  settings.hostFiles = std::move(files);
  settings.currentDirectory = "/";
  machine::Machine m(settings);
  FrameTaker taker(m, played, count, take);
  m.SetHost(&taker);
  player::FliPlayer program;
  const machine::RunResult result = machine::RunProgram(m, program, " -D -S0 ANIM.FLI");
  played.exitStatus = result.exitStatus;
  played.fault = result.fault;
  return played;
}

}  // namespace fliplay::tools
