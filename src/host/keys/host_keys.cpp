#include "host/keys/host_keys.h"

#include "host/keys/host_chords.h"

#include <array>
#include <optional>
#include <string>

namespace fliplay::host {
namespace {

constexpr uint16_t kLeftShift = 0x2A;
constexpr uint16_t kLeftCtrl = 0x1D;
constexpr uint16_t kLeftAlt = 0x38;
constexpr uint16_t kShifted = 0x8000;  // marks a character typed with Shift held

// Set 1 make codes of the printable ASCII characters 20h to 7Eh on the US layout.
constexpr std::array<uint16_t, 95> kPrintable{
    0x39,           kShifted | 0x02, kShifted | 0x28, kShifted | 0x04, kShifted | 0x05, kShifted | 0x06,
    kShifted | 0x08, 0x28,           kShifted | 0x0A, kShifted | 0x0B, kShifted | 0x09, kShifted | 0x0D,
    0x33,           0x0C,            0x34,            0x35,  // space to /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,  // 0 to 9
    kShifted | 0x27, 0x27, kShifted | 0x33, 0x0D, kShifted | 0x34, kShifted | 0x35, kShifted | 0x03,  // : to @
    kShifted | 0x1E, kShifted | 0x30, kShifted | 0x2E, kShifted | 0x20, kShifted | 0x12, kShifted | 0x21,
    kShifted | 0x22, kShifted | 0x23, kShifted | 0x17, kShifted | 0x24, kShifted | 0x25, kShifted | 0x26,
    kShifted | 0x32, kShifted | 0x31, kShifted | 0x18, kShifted | 0x19, kShifted | 0x10, kShifted | 0x13,
    kShifted | 0x1F, kShifted | 0x14, kShifted | 0x16, kShifted | 0x2F, kShifted | 0x11, kShifted | 0x2D,
    kShifted | 0x15, kShifted | 0x2C,  // A to Z
    0x1A, 0x2B, 0x1B, kShifted | 0x07, kShifted | 0x0C, 0x29,  // [ \ ] ^ _ `
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // a to z
    kShifted | 0x1A, kShifted | 0x2B, kShifted | 0x1B, kShifted | 0x29,  // { | } ~
};

KeyChord Printable(uint8_t ch) {
  const uint16_t code = kPrintable[ch - 0x20];
  if (code & kShifted) return {kLeftShift, static_cast<uint16_t>(code & ~kShifted)};
  return {code};
}

// A control character as the key that types it.
std::optional<KeyChord> Control(uint8_t ch) {
  switch (ch) {
    case 0x08: case 0x7F: return KeyChord{0x0E};  // Backspace
    case 0x09: return KeyChord{0x0F};              // Tab
    case 0x0D: case 0x0A: return KeyChord{0x1C};  // Enter
    case 0x1B: return KeyChord{0x01};              // Esc
    default: break;
  }
  if (ch >= 0x01 && ch <= 0x1A) return KeyChord{kLeftCtrl, Printable(static_cast<uint8_t>('a' + ch - 1))[0]};
  return std::nullopt;
}

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl).
KeyChord WithModifiers(int parameter, uint16_t code) {
  KeyChord chord;
  const int bits = parameter > 1 ? parameter - 1 : 0;
  if (bits & 4) chord.push_back(kLeftCtrl);
  if (bits & 2) chord.push_back(kLeftAlt);
  if (bits & 1) chord.push_back(kLeftShift);
  chord.push_back(code);
  return chord;
}

uint16_t FinalKey(char final) {
  switch (final) {
    case 'A': return 0xE048;  // up
    case 'B': return 0xE050;  // down
    case 'C': return 0xE04D;  // right
    case 'D': return 0xE04B;  // left
    case 'H': return 0xE047;  // home
    case 'F': return 0xE04F;  // end
    case 'P': return 0x3B;    // F1 to F4
    case 'Q': return 0x3C;
    case 'R': return 0x3D;
    case 'S': return 0x3E;
    default: return 0;
  }
}

uint16_t TildeKey(int number) {
  switch (number) {
    case 1: case 7: return 0xE047;  // home
    case 2: return 0xE052;          // insert
    case 3: return 0xE053;          // delete
    case 4: case 8: return 0xE04F;  // end
    case 5: return 0xE049;          // page up
    case 6: return 0xE051;          // page down
    case 11: return 0x3B;           // F1 to F12
    case 12: return 0x3C;
    case 13: return 0x3D;
    case 14: return 0x3E;
    case 15: return 0x3F;
    case 17: return 0x40;
    case 18: return 0x41;
    case 19: return 0x42;
    case 20: return 0x43;
    case 21: return 0x44;
    case 23: return 0x57;
    case 24: return 0x58;
    default: return 0;
  }
}

}  // namespace

std::vector<KeyChord> DecodeTerminalKeys(std::string_view bytes) {
  std::vector<KeyChord> keys;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto ch = static_cast<uint8_t>(bytes[i]);
    if (ch == 0x1B && i + 1 < bytes.size() && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
      // A control sequence: parameters (digits and semicolons), then a final byte.
      std::size_t j = i + 2;
      std::vector<int> parameters{0};
      while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
        if (bytes[j] == ';') {
          parameters.push_back(0);
        } else if (parameters.back() < 1000) {
          parameters.back() = parameters.back() * 10 + (bytes[j] - '0');
        }
        ++j;
      }
      if (j == bytes.size()) break;  // cut off: dropped
      const char final = bytes[j];
      const uint16_t code = final == '~' ? TildeKey(parameters[0]) : FinalKey(final);
      if (code) keys.push_back(WithModifiers(parameters.size() > 1 ? parameters[1] : 1, code));
      i = j + 1;
      continue;
    }
    if (ch == 0x1B && i + 1 < bytes.size()) {
      // Esc before a character: the character typed with Alt held (xterm's meta sends escape).
      const auto next = static_cast<uint8_t>(bytes[i + 1]);
      std::optional<KeyChord> key = next >= 0x20 && next < 0x7F ? Printable(next) : Control(next);
      if (key) {
        key->insert(key->begin(), kLeftAlt);
        keys.push_back(*key);
      }
      i += 2;
      continue;
    }
    if (ch >= 0x20 && ch < 0x7F) {
      keys.push_back(Printable(ch));
    } else if (auto key = Control(ch)) {
      keys.push_back(*key);
    }
    // Bytes above 7Fh (UTF-8 of characters the US keyboard cannot type) are dropped.
    ++i;
  }
  return keys;
}

uint16_t MakeCodeForUsbUsage(int usage, bool ctrlHeld) {
  // USB HID usage page 07h, usages 04h (a) to 65h (application), in order.
  static constexpr std::array<uint16_t, 0x66> kUsages{
      0, 0, 0, 0,                                                         // 00h-03h: no key
      0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26,  // a to l
      0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D,  // m to x
      0x15, 0x2C,                                                         // y z
      0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,         // 1 to 0
      0x1C, 0x01, 0x0E, 0x0F, 0x39,                                       // enter esc backspace tab space
      0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x2B, 0x27, 0x28, 0x29, 0x33, 0x34, 0x35,  // - = [ ] \ # ; ' ` , . /
      0x3A,                                                               // caps lock
      0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58,  // F1 to F12
      0xE037, 0x46, 0,                                                    // print screen, scroll lock, pause
      0xE052, 0xE047, 0xE049, 0xE053, 0xE04F, 0xE051,                     // insert home pgup delete end pgdn
      0xE04D, 0xE04B, 0xE050, 0xE048,                                     // right left down up
      0x45, 0xE035, 0x37, 0x4A, 0x4E, 0xE01C,                             // num lock, keypad / * - + enter
      0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53,   // keypad 1 to 9, 0, .
      0x56, 0xE05D,                                                       // the key left of Z, application
  };
  constexpr int kPause = 0x48;
  if (usage == kPause) return ctrlHeld ? 0xE046 : kPauseKey;
  if (usage >= 0 && usage < static_cast<int>(kUsages.size())) return kUsages[static_cast<std::size_t>(usage)];
  switch (usage) {
    case 0xE0: return 0x1D;    // left ctrl
    case 0xE1: return 0x2A;    // left shift
    case 0xE2: return 0x38;    // left alt
    case 0xE3: return 0xE05B;  // left GUI
    case 0xE4: return 0xE01D;  // right ctrl
    case 0xE5: return 0x36;    // right shift
    case 0xE6: return 0xE038;  // right alt
    case 0xE7: return 0xE05C;  // right GUI
    default: return 0;
  }
}

}  // namespace fliplay::host
