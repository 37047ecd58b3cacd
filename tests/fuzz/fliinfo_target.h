#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/host_link.h"
#include "machine/keyboard.h"
#include "machine/machine.h"

// The body of the fliinfo fuzz target, shared by the libFuzzer binary and the test suite, which
// replays the inputs kept in regressions/fliinfo_fuzzer/.
namespace fliplay::fuzz {

// fliinfo's analysis of arbitrary bytes as a file, printed in both forms, then the player run
// on the same file from XMS and with -D (at -S0, for files of a few frames): the player must do
// what the analysis says. Returns the exit status the analysis gives for XMS; aborts when the
// analysis and the player disagree or a printed form is malformed.
int FuzzFliinfo(const uint8_t* data, std::size_t size);

// The host of those runs: presses Esc after the chosen frame and counts the frames presented.
class EscAfterFrames final : public machine::HostLink {
 public:
  EscAfterFrames(machine::Machine& m, int frames) : m_(m), escAfter_(frames) {}
  void FramePresented(const machine::FrameView&) override {
    if (++frames_ == escAfter_) {
      m_.Kbd().QueueKey(m_.Now(), 0x01, true);
      m_.Kbd().QueueKey(m_.Now(), 0x01, false);
    }
  }
  int Frames() const { return frames_; }

 private:
  machine::Machine& m_;
  int escAfter_;
  int frames_ = 0;
};

}  // namespace fliplay::fuzz
