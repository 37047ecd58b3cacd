#include "host/keys/key_script.h"

#include <algorithm>

namespace fliplay::host {

// One ClockTime unit is 1/256 of a BIOS tick of 65536 PIT input clocks.
constexpr uint64_t kInputClocksPerClockUnit = 256;

uint64_t SendKey(KeySink& sink, uint64_t when, const KeyChord& chord, KeyAction action) {
  bool releasing = false;
  for (const KeyEvent& e : ChordEvents(chord, action)) {
    if (!e.pressed && !releasing && action == KeyAction::Tap) {
      when += kReleaseGapInputClocks;
      releasing = true;
    }
    sink.Queue(when, e.makeCode, e.pressed);
  }
  return when;
}

void KeyScript::Start(KeySink& sink, uint64_t startInputClocks) {
  // The keyboard takes its events in queue order, so the timed entries go in by time; entries
  // for the same moment keep the order they were given in.
  std::vector<ScriptedKey> timed;
  for (const ScriptedKey& key : script_) {
    if (key.when == ScriptedKey::When::AtClock) timed.push_back(key);
  }
  std::stable_sort(timed.begin(), timed.end(), [](const ScriptedKey& a, const ScriptedKey& b) { return a.n < b.n; });
  uint64_t free = 0;  // the keyboard is busy with the previous entry until then
  for (const ScriptedKey& key : timed) {
    const uint64_t when = startInputClocks + uint64_t{key.n} * kInputClocksPerClockUnit;
    free = SendKey(sink, std::max(when, free), key.chord, key.action);
  }
}

void KeyScript::FrameApplied(KeySink& sink, uint32_t frameNumber, uint64_t nowInputClocks) {
  for (const ScriptedKey& key : script_) {
    if (key.when == ScriptedKey::When::AfterFrame && key.n == frameNumber) {
      nowInputClocks = SendKey(sink, nowInputClocks, key.chord, key.action);
    }
  }
}

}  // namespace fliplay::host
