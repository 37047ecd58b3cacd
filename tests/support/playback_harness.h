#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fli_writer.h"
#include "machine/machine.h"
#include "machine/video.h"

namespace fliplay::testing {

// A front-end for tests: keeps every presented frame with the ClockTime it was presented at,
// and presses keys right after chosen frames.
class FrameKeeper final : public machine::HostLink {
 public:
  struct Presented {
    std::vector<uint8_t> pixels;  // 64000
    machine::Video::Palette dac;
    int32_t clockTime;
    uint32_t chunkBytes;
  };
  struct KeyEvent {
    uint16_t makeCode;
    bool pressed;
  };

  explicit FrameKeeper(machine::Machine& m) : m_(m) {}
  // Keys to queue right after frame `frame` (from 1) has been presented.
  void KeysAfter(int frame, std::vector<KeyEvent> keys) { keys_[frame] = std::move(keys); }
  // Esc pressed and released after frame `frame`.
  void EscAfter(int frame) { KeysAfter(frame, {{0x01, true}, {0x01, false}}); }

  void FramePresented(const machine::FrameView& frame) override;
  const std::vector<Presented>& Frames() const { return frames_; }

 private:
  machine::Machine& m_;
  std::map<int, std::vector<KeyEvent>> keys_;
  std::vector<Presented> frames_;
};

// Pictures that differ from frame to frame in pixels and palette: a bar that moves, and a
// palette entry that changes.
std::vector<tools::Picture> MovingBar(int count);

}  // namespace fliplay::testing
