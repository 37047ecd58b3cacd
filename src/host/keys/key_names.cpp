/*
 * Turns key names and the text of a --keys script into make codes, and chords into ordered press
 * and release events. ParseKeyScript cuts the text at commas and hands each entry's number to
 * ParseCount and its key to LookupKeyName. The first bad entry ends the parse with a message and
 * no script. A parsed entry keeps its chord and action unexpanded; ChordEvents later gives them as
 * single events.
 */
#include "host/keys/key_names.h"

#include <array>
#include <cctype>
#include <charconv>
#include <string>

namespace fliplay::host {
namespace {

// Scan-code set 1 make codes of the IBM PC/AT keyboard (US layout), in the order of its rows.
constexpr uint16_t kLeftCtrl = 0x1D;
constexpr uint16_t kBreak = 0xE046;  // Pause struck with Ctrl held

struct NamedKey {
  std::string_view name;
  uint16_t makeCode;
};

// LookupKeyName lowers what was typed and then compares exactly, so a name with a capital letter
// here would never match.
constexpr std::array kNamedKeys{
    NamedKey{"esc", 0x01},    NamedKey{"1", 0x02},      NamedKey{"2", 0x03},     NamedKey{"3", 0x04},
    NamedKey{"4", 0x05},      NamedKey{"5", 0x06},      NamedKey{"6", 0x07},     NamedKey{"7", 0x08},
    NamedKey{"8", 0x09},      NamedKey{"9", 0x0A},      NamedKey{"0", 0x0B},     NamedKey{"q", 0x10},
    NamedKey{"w", 0x11},      NamedKey{"e", 0x12},      NamedKey{"r", 0x13},     NamedKey{"t", 0x14},
    NamedKey{"y", 0x15},      NamedKey{"u", 0x16},      NamedKey{"i", 0x17},     NamedKey{"o", 0x18},
    NamedKey{"p", 0x19},      NamedKey{"enter", 0x1C},  NamedKey{"lctrl", 0x1D}, NamedKey{"a", 0x1E},
    NamedKey{"s", 0x1F},      NamedKey{"d", 0x20},      NamedKey{"f", 0x21},     NamedKey{"g", 0x22},
    NamedKey{"h", 0x23},      NamedKey{"j", 0x24},      NamedKey{"k", 0x25},     NamedKey{"l", 0x26},
    NamedKey{"lshift", 0x2A}, NamedKey{"z", 0x2C},      NamedKey{"x", 0x2D},     NamedKey{"c", 0x2E},
    NamedKey{"v", 0x2F},      NamedKey{"b", 0x30},      NamedKey{"n", 0x31},     NamedKey{"m", 0x32},
    NamedKey{"rshift", 0x36}, NamedKey{"lalt", 0x38},   NamedKey{"space", 0x39}, NamedKey{"f1", 0x3B},
    NamedKey{"f2", 0x3C},     NamedKey{"f3", 0x3D},     NamedKey{"f4", 0x3E},    NamedKey{"f5", 0x3F},
    NamedKey{"f6", 0x40},     NamedKey{"f7", 0x41},     NamedKey{"f8", 0x42},    NamedKey{"f9", 0x43},
    NamedKey{"f10", 0x44},    NamedKey{"f11", 0x57},    NamedKey{"f12", 0x58},   NamedKey{"up", 0xE048},
    NamedKey{"left", 0xE04B}, NamedKey{"right", 0xE04D}, NamedKey{"down", 0xE050},
};

// The whole text must be one decimal number that fits 32 bits: "12x" stops short of the end,
// 4294967296 overflows, and from_chars takes no sign or blank, so each gives nothing.
std::optional<uint32_t> ParseCount(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<KeyChord> LookupKeyName(std::string_view typed) {
  // Names are taken in any case (ESC, Esc, esc).
  std::string name(typed);
  // The cast to unsigned char keeps bytes above 7Fh from reaching tolower as negative values,
  // which it does not define.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "ctrl-break") return KeyChord{kLeftCtrl, kBreak};
  if (name == "ctrl-c") return KeyChord{kLeftCtrl, 0x2E};
  for (const NamedKey& key : kNamedKeys) {
    if (key.name == name) return KeyChord{key.makeCode};
  }
  return std::nullopt;
}

std::vector<KeyEvent> ChordEvents(const KeyChord& chord, KeyAction action) {
  std::vector<KeyEvent> events;
  // A tap passes both tests. For ctrl-c, {1Dh, 2Eh}, it gives 1Dh down, 2Eh down, 2Eh up, 1Dh up.
  if (action != KeyAction::Release) {
    for (uint16_t code : chord) events.push_back({code, true});
  }
  if (action != KeyAction::Press) {
    for (auto it = chord.rbegin(); it != chord.rend(); ++it) events.push_back({*it, false});
  }
  return events;
}

// Built by appending: GCC 12 at -O3 takes "'" + std::string(...) for an overlapping copy
// (a false -Wrestrict), which -Werror turns into a failed Release build.
std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  quoted += text;
  quoted += '\'';
  return quoted;
}

std::optional<std::vector<ScriptedKey>> ParseKeyScript(std::string_view text, std::string& error) {
  std::vector<ScriptedKey> script;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma substr takes the rest. Empty text or a trailing comma gives an empty entry,
    // which has no colon and is refused below.
    const std::string_view event = text.substr(0, comma);
    const std::size_t colon = event.find(':');
    // A colon before index 2 leaves no room for a digit, as in "f:esc". Past this test, substr
    // from 1 is in range.
    const char trigger = colon == std::string_view::npos || colon < 2
                             ? '\0'
                             : static_cast<char>(std::tolower(static_cast<unsigned char>(event[0])));
    if (trigger != 'f' && trigger != 't') {
      error = Quoted(event) + " is not WHEN:KEY with WHEN fN or tN";
      return std::nullopt;
    }
    // In "f12:+a" the colon is at 3, so the two characters from index 1, "12", are the number.
    auto n = ParseCount(event.substr(1, colon - 1));
    if (!n) {
      error = Quoted(event.substr(0, colon)) + " is not f or t followed by a number";
      return std::nullopt;
    }
    if (trigger == 'f' && *n == 0) {
      error = Quoted(event.substr(0, colon)) + " names no frame: frames count from 1";
      return std::nullopt;
    }
    std::string_view key = event.substr(colon + 1);
    KeyAction action = KeyAction::Tap;
    // A sign with nothing after it leaves an empty name, which the lookup refuses.
    if (!key.empty() && (key[0] == '+' || key[0] == '-')) {
      action = key[0] == '+' ? KeyAction::Press : KeyAction::Release;
      key.remove_prefix(1);
    }
    auto chord = LookupKeyName(key);
    if (!chord) {
      error = Quoted(key) + " is not a key name";
      return std::nullopt;
    }
    // Entries stay in the order typed; times need not rise, as KeyScript sorts the clock-timed
    // ones itself.
    script.push_back({trigger == 'f' ? ScriptedKey::When::AfterFrame : ScriptedKey::When::AtClock, *n,
                      std::move(*chord), action});
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return script;
}

}  // namespace fliplay::host
