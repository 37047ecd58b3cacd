#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/host_link.h"
#include "machine/keyboard.h"
#include "machine/machine.h"

// fliinfo's verdict is a run of the player itself: the program on a fresh machine in virtual
// time, its file held in memory, reached by the name and with the access the host would give
// it for that file.
namespace fliplay::tools {

// The host of such a run: strikes Esc once the chosen frame is presented, and counts the frames.
class EscAfterFrames final : public machine::HostLink {
 public:
  EscAfterFrames(machine::Machine& m, uint32_t frames) : m_(m), escAfter_(frames) {}
  void FramePresented(const machine::FrameView&) override {
    if (++frames_ == escAfter_) {
      m_.Kbd().QueueKey(m_.Now(), 0x01, true);
      m_.Kbd().QueueKey(m_.Now(), 0x01, false);
    }
  }
  uint32_t Frames() const { return frames_; }

 private:
  machine::Machine& m_;
  uint32_t escAfter_;
  uint32_t frames_ = 0;
};

// A file as the host holds it: its own name (the last component of its path), its bytes, and
// whether this process may write it, which decides whether DOS opens it for reading and writing.
struct HostFile {
  std::string name;
  std::vector<uint8_t> bytes;
  bool writable = true;
  // The path as the user typed it, for a file on the host: the program is then given the name
  // `fliplay PATH` gives it there. Empty for bytes that are no host file.
  std::string typed;
};

// One way of starting the player on the file: with its XMS driver's free memory, with -D or
// not, with -S0 or the header's speed.
struct RunWay {
  uint16_t xmsFreeKb = 65535;
  bool disk = false;        // -D
  bool speedGiven = false;  // -S0
  // Esc is struck after this frame: frame 1 and a whole pass, and the pass after has begun.
  uint32_t escAfterFrames = 3;
};

// What the run showed: how it ended, in the player's own words.
struct PlayerRun {
  int exitStatus = 0;
  uint32_t frames = 0;        // presented
  bool playbackBegan = false;  // the clock was set up: it ended in playback, not at start-up
  std::string standardOutput;  // the run-time error stop's text
  std::string consoleLine;     // the last line the console wrote, trailing blanks cut
  std::string fault;           // an internal fault of ours; empty on every real way out
};

PlayerRun RunPlayer(const HostFile& file, const RunWay& way);

}  // namespace fliplay::tools
