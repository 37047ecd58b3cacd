#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fliplay::host {

// The keys of a named key: scan-code set 1 make codes (E0xxh for the keys the PC keyboard sends
// with an E0 prefix), modifiers first. `ctrl-c` is Ctrl held while C is struck.
using KeyChord = std::vector<uint16_t>;

std::optional<KeyChord> LookupKeyName(std::string_view name);

// One key event, in the order the keyboard sends it.
struct KeyEvent {
  uint16_t makeCode;
  bool pressed;
};

enum class KeyAction { Tap, Press, Release };

// The events of an action on a chord: a press goes down modifiers first, a release comes up in
// the reverse order, a tap is both.
std::vector<KeyEvent> ChordEvents(const KeyChord& chord, KeyAction action);

// One entry of a --keys script.
struct ScriptedKey {
  enum class When { AfterFrame, AtClock };
  When when;
  uint32_t n;  // the frame number, or the ClockTime units since the program started
  KeyChord chord;
  KeyAction action;
  bool operator==(const ScriptedKey&) const = default;
};

// Parses `WHEN:KEY[,WHEN:KEY]...`; on a fault returns nothing and says what is wrong in `error`.
std::optional<std::vector<ScriptedKey>> ParseKeyScript(std::string_view text, std::string& error);

}  // namespace fliplay::host
