#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/keys/key_names.h"

namespace fliplay::machine {
class Machine;
}

namespace fliplay::host {

// Where host key events go: the emulated keyboard, or a recorder in a test.
class KeySink {
 public:
  virtual ~KeySink() = default;
  // A key event arriving at emulated time `when` (PIT input clocks).
  virtual void Queue(uint64_t when, uint16_t makeCode, bool pressed) = 0;
};

// The emulated machine's keyboard as a key sink.
std::unique_ptr<KeySink> MakeMachineKeySink(machine::Machine& m);

// A tap's release follows its press by this much, about the time a PC keyboard takes to send
// the next byte over its serial line (11 bits at 10 to 16 kHz, rounded up).
inline constexpr uint64_t kReleaseGapInputClocks = 1193;  // 1 ms at 1,193,182 Hz

// Sends the events of one key action starting at `when`; returns the time of its last event,
// where a key that follows at once starts.
uint64_t SendKey(KeySink& sink, uint64_t when, const KeyChord& chord, KeyAction action);

// Plays a --keys script into a key sink: the clock-timed entries all at the start, each
// frame-timed entry when its frame has been applied.
class KeyScript {
 public:
  explicit KeyScript(std::vector<ScriptedKey> script) : script_(std::move(script)) {}

  // The program starts at emulated time `startInputClocks`.
  void Start(KeySink& sink, uint64_t startInputClocks);
  // Frame `frameNumber` (from 1) has been applied at emulated time `nowInputClocks`.
  void FrameApplied(KeySink& sink, uint32_t frameNumber, uint64_t nowInputClocks);

 private:
  std::vector<ScriptedKey> script_;
};

}  // namespace fliplay::host
