#include "machine/keyboard.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

#include "machine/bios_data.h"
#include "machine/machine.h"

namespace fliplay::machine {
namespace {

// Status bits 2, 3 and 4: system flag (self-test passed), last write was a command, keyboard
// not inhibited. Bit 0 is the output buffer full.
constexpr uint8_t kStatusIdle = 0x1C;
constexpr uint8_t kOutputFull = 0x01;

constexpr uint8_t kPrefixE0 = 0xE0;
constexpr uint8_t kReleaseBit = 0x80;

// Bits of the shift flags at 0040:0017h.
constexpr uint8_t kRightShift = 0x01, kLeftShift = 0x02, kCtrl = 0x04, kAlt = 0x08;
constexpr uint8_t kScrollLock = 0x10, kNumLock = 0x20, kCapsLock = 0x40, kInsert = 0x80;
// Bits of 0040:0018h: left ctrl and alt held, and the lock keys held (bit positions as in 0017h).
constexpr uint8_t kLeftCtrlDown = 0x01, kLeftAltDown = 0x02;
// Bits of 0040:0096h.
constexpr uint8_t kLastWasE0 = 0x02, kRightCtrlDown = 0x04, kRightAltDown = 0x08, kEnhancedKeyboard = 0x10;

// Set 1 make codes the BIOS treats specially.
constexpr uint8_t kLeftShiftKey = 0x2A, kRightShiftKey = 0x36, kCtrlKey = 0x1D, kAltKey = 0x38;
constexpr uint8_t kCapsLockKey = 0x3A, kNumLockKey = 0x45, kScrollLockKey = 0x46, kInsertKey = 0x52;

// The keystrokes (scan code in the high byte, character in the low byte) that the PC/AT enhanced
// BIOS stores for a press, by the state of the shift keys; 0 where it stores none.
struct KeyValues {
  uint16_t normal = 0, shift = 0, ctrl = 0, alt = 0;
};
constexpr std::size_t kMakeCodes = 0x80;
using KeyTable = std::array<KeyValues, kMakeCodes>;

constexpr KeyTable MainKeys() {
  KeyTable t{};
  t[0x01] = {0x011B, 0x011B, 0x011B, 0x0100};  // Esc
  // The digit row: shifted symbols of the US layout; Ctrl-2 is NUL and Ctrl-6 is RS.
  constexpr uint8_t digitShift[] = {'!', '@', '#', '$', '%', '^', '&', '*', '(', ')'};
  for (uint8_t i = 0; i < 10; ++i) {
    const auto scan = static_cast<uint16_t>((0x02 + i) << 8);
    const uint8_t digit = i == 9 ? '0' : static_cast<uint8_t>('1' + i);
    t[0x02 + i] = {static_cast<uint16_t>(scan | digit), static_cast<uint16_t>(scan | digitShift[i]), 0,
                   static_cast<uint16_t>((0x78 + i) << 8)};
  }
  t[0x03].ctrl = 0x0300;
  t[0x07].ctrl = 0x071E;
  t[0x0C] = {0x0C2D, 0x0C5F, 0x0C1F, 0x8200};  // - _
  t[0x0D] = {0x0D3D, 0x0D2B, 0x0000, 0x8300};  // = +
  t[0x0E] = {0x0E08, 0x0E08, 0x0E7F, 0x0E00};  // Backspace
  t[0x0F] = {0x0F09, 0x0F00, 0x9400, 0xA500};  // Tab
  t[0x1A] = {0x1A5B, 0x1A7B, 0x1A1B, 0x1A00};  // [ {
  t[0x1B] = {0x1B5D, 0x1B7D, 0x1B1D, 0x1B00};  // ] }
  t[0x1C] = {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00};  // Enter
  t[0x27] = {0x273B, 0x273A, 0x0000, 0x2700};  // ; :
  t[0x28] = {0x2827, 0x2822, 0x0000, 0x2800};  // ' "
  t[0x29] = {0x2960, 0x297E, 0x0000, 0x2900};  // ` ~
  t[0x2B] = {0x2B5C, 0x2B7C, 0x2B1C, 0x2B00};  // \ |
  t[0x33] = {0x332C, 0x333C, 0x0000, 0x3300};  // , <
  t[0x34] = {0x342E, 0x343E, 0x0000, 0x3400};  // . >
  t[0x35] = {0x352F, 0x353F, 0x0000, 0x3500};  // / ?
  t[0x37] = {0x372A, 0x372A, 0x9600, 0x3700};  // keypad *
  t[0x39] = {0x3920, 0x3920, 0x3920, 0x3920};  // space
  for (uint8_t i = 0; i < 10; ++i) {           // F1 to F10
    t[0x3B + i] = {static_cast<uint16_t>((0x3B + i) << 8), static_cast<uint16_t>((0x54 + i) << 8),
                   static_cast<uint16_t>((0x5E + i) << 8), static_cast<uint16_t>((0x68 + i) << 8)};
  }
  t[0x57] = {0x8500, 0x8700, 0x8900, 0x8B00};  // F11
  t[0x58] = {0x8600, 0x8800, 0x8A00, 0x8C00};  // F12
  // The keypad: `shift` holds the digit that Num Lock (or Shift) gives.
  t[0x47] = {0x4700, 0x4737, 0x7700, 0};  // Home 7
  t[0x48] = {0x4800, 0x4838, 0x8D00, 0};  // Up 8
  t[0x49] = {0x4900, 0x4939, 0x8400, 0};  // PgUp 9
  t[0x4A] = {0x4A2D, 0x4A2D, 0x8E00, 0x4A00};
  t[0x4B] = {0x4B00, 0x4B34, 0x7300, 0};  // Left 4
  t[0x4C] = {0x0000, 0x4C35, 0x8F00, 0};  // 5
  t[0x4D] = {0x4D00, 0x4D36, 0x7400, 0};  // Right 6
  t[0x4E] = {0x4E2B, 0x4E2B, 0x9000, 0x4E00};
  t[0x4F] = {0x4F00, 0x4F31, 0x7500, 0};  // End 1
  t[0x50] = {0x5000, 0x5032, 0x9100, 0};  // Down 2
  t[0x51] = {0x5100, 0x5133, 0x7600, 0};  // PgDn 3
  t[0x52] = {0x5200, 0x5230, 0x9200, 0};  // Ins 0
  t[0x53] = {0x5300, 0x532E, 0x9300, 0};  // Del .
  return t;
}

// The grey keys that come with the E0 prefix: the character byte E0h tells them from the keypad.
constexpr KeyTable GreyKeys() {
  KeyTable t{};
  t[0x1C] = {0xE00D, 0xE00D, 0xE00A, 0xA600};  // keypad Enter
  t[0x35] = {0xE02F, 0xE02F, 0x9500, 0xA400};  // keypad /
  constexpr struct {
    uint8_t make;
    uint8_t ctrlScan;
    uint8_t altScan;
  } kGrey[] = {{0x47, 0x77, 0x97}, {0x48, 0x8D, 0x98}, {0x49, 0x84, 0x99}, {0x4B, 0x73, 0x9B},
               {0x4D, 0x74, 0x9D}, {0x4F, 0x75, 0x9F}, {0x50, 0x91, 0xA0}, {0x51, 0x76, 0xA1},
               {0x52, 0x92, 0xA2}, {0x53, 0x93, 0xA3}};
  for (const auto& k : kGrey) {
    const auto normal = static_cast<uint16_t>((k.make << 8) | 0xE0);
    t[k.make] = {normal, normal, static_cast<uint16_t>((k.ctrlScan << 8) | 0xE0), static_cast<uint16_t>(k.altScan << 8)};
  }
  return t;
}

constexpr KeyTable kMainKeys = MainKeys();
constexpr KeyTable kGreyKeys = GreyKeys();

// The letter keys of the US layout, by make code.
constexpr uint8_t LetterOf(uint8_t make) {
  constexpr const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  constexpr uint8_t firsts[] = {0x10, 0x1E, 0x2C};
  for (int row = 0; row < 3; ++row) {
    for (uint8_t i = 0; rows[row][i]; ++i) {
      if (make == firsts[row] + i) return static_cast<uint8_t>(rows[row][i]);
    }
  }
  return 0;
}

bool IsKeypad(uint8_t make) { return make >= 0x47 && make <= 0x53; }

// Functions 00h and 01h report the grey keys as the keys of the older keyboard that they double:
// character E0h becomes 00h, and scan code E0h (keypad Enter and /) that of the main key.
uint16_t AsOlderKeystroke(uint16_t key) {
  const auto scan = static_cast<uint8_t>(key >> 8);
  const auto ch = static_cast<uint8_t>(key);
  if (scan == kPrefixE0) return static_cast<uint16_t>(((ch == 0x0D || ch == 0x0A ? 0x1C : 0x35) << 8) | ch);
  if (ch == kPrefixE0 && scan != 0) return static_cast<uint16_t>(scan << 8);
  return key;
}

// The head and tail are offsets in segment 0040h; a place's linear address counts from the
// buffer's.
uint32_t PlaceLinear(uint16_t offset) { return bda::kKeyboardBuffer + (offset - bda::kKeyboardBufferStart); }

uint16_t NextPlace(uint16_t offset) {
  offset = static_cast<uint16_t>(offset + 2);
  return offset >= bda::kKeyboardBufferEnd ? bda::kKeyboardBufferStart : offset;
}

}  // namespace

Keyboard::Keyboard(Machine& m) : m_(m), data_(m.Settings().initialScanCode) {
  Memory& mem = m_.Mem();
  mem.Write16(bda::kKeyboardHead, bda::kKeyboardBufferStart);
  mem.Write16(bda::kKeyboardTail, bda::kKeyboardBufferStart);
  mem.Write8(bda::kShiftFlags, 0);
  mem.Write8(bda::kShiftFlags2, 0);
  mem.Write8(bda::kKeyboardFlags3, kEnhancedKeyboard);
  FarPtr entry = m_.NewRomEntry();
  m_.InstallCode(entry, [this](Regs& r) { Service(r); });
  m_.SetVector(board::kKeyboardServiceVector, entry);
  FarPtr interrupt = m_.NewRomEntry();
  m_.InstallCode(interrupt, [this](Regs&) { KeyboardInterrupt(); });
  m_.SetVector(board::kKeyboardVector, interrupt);

  // Writes (commands to the controller and the keyboard: LEDs, rates) change nothing here.
  m_.Io().Map<&Keyboard::ReadData, nullptr>(board::kKeyboardDataPort, *this);
  m_.Io().Map<&Keyboard::StatusPort, nullptr>(board::kKeyboardStatusPort, *this);
  m_.AddEventSource({[this] { return NextByteTime(); }, [this](uint64_t) { DeliverByte(); }});
}

// --- The controller -------------------------------------------------------------------------------

uint8_t Keyboard::StatusPort() const { return outputFull_ ? kStatusIdle | kOutputFull : kStatusIdle; }

uint8_t Keyboard::ReadData() {
  // Taking a byte lets the next one follow; reading the port again changes nothing.
  if (outputFull_ && !pending_.empty()) m_.Reschedule();
  outputFull_ = false;
  return data_;
}

void Keyboard::QueueKey(uint64_t when, uint16_t makeCode, bool pressed) {
  const auto prefix = static_cast<uint8_t>(makeCode >> 8);
  const auto make = static_cast<uint8_t>(makeCode);
  if ((prefix != 0 && prefix != kPrefixE0) || make == 0 || (make & kReleaseBit)) return;
  m_.Reschedule();
  // Events join the line in time order, after those due at the same moment, so an event given
  // for an earlier time is not held up behind one given earlier for a later time.
  auto at = std::upper_bound(pending_.begin(), pending_.end(), when,
                             [](uint64_t t, const PendingByte& byte) { return t < byte.when; });
  auto send = [&](uint8_t value) { at = std::next(pending_.insert(at, {when, value})); };
  if (makeCode == 0xE046) {
    if (pressed) {
      for (uint8_t value : {kPrefixE0, make, kPrefixE0, static_cast<uint8_t>(make | kReleaseBit)}) send(value);
    }
    return;
  }
  if (prefix) send(kPrefixE0);
  send(pressed ? make : static_cast<uint8_t>(make | kReleaseBit));
}

uint64_t Keyboard::NextByteTime() const {
  if (outputFull_ || pending_.empty()) return std::numeric_limits<uint64_t>::max();
  return pending_.front().when;
}

void Keyboard::DeliverByte() {
  data_ = pending_.front().value;
  pending_.pop_front();
  outputFull_ = true;
  m_.RaiseIrq(Irq::Keyboard);
}

// --- The BIOS keyboard interrupt ------------------------------------------------------------------

void Keyboard::KeyboardInterrupt() { ScanCode(m_.Io().Read(board::kKeyboardDataPort)); }

void Keyboard::ScanCode(uint8_t code) {
  Memory& mem = m_.Mem();
  uint8_t flags3 = mem.Read8(bda::kKeyboardFlags3);
  if (code == kPrefixE0) {
    mem.Write8(bda::kKeyboardFlags3, flags3 | kLastWasE0);
    return;
  }
  const bool extended = flags3 & kLastWasE0;
  flags3 = static_cast<uint8_t>(flags3 & ~kLastWasE0);
  mem.Write8(bda::kKeyboardFlags3, flags3);
  const bool released = code & kReleaseBit;
  const auto make = static_cast<uint8_t>(code & ~kReleaseBit);
  uint8_t flags = mem.Read8(bda::kShiftFlags);
  uint8_t flags2 = mem.Read8(bda::kShiftFlags2);
  auto hold = [&](uint8_t& byte, uint8_t bit) {
    byte = static_cast<uint8_t>(released ? byte & ~bit : byte | bit);
  };

  // The enhanced keyboard wraps some grey keys in presses and releases of a shift key that is
  // not there; the BIOS ignores them.
  if (extended && (make == kLeftShiftKey || make == kRightShiftKey)) return;
  // Break: E0 46 comes only with Ctrl held; Ctrl with Scroll Lock is Break on the older keyboard.
  if (make == kScrollLockKey && (extended || (flags & kCtrl))) {
    if (!released) CtrlBreak();
    return;
  }
  switch (make) {
    case kLeftShiftKey:
      hold(flags, kLeftShift);
      break;
    case kRightShiftKey:
      hold(flags, kRightShift);
      break;
    case kCtrlKey:
      extended ? hold(flags3, kRightCtrlDown) : hold(flags2, kLeftCtrlDown);
      flags = static_cast<uint8_t>((flags & ~kCtrl) | (((flags2 & kLeftCtrlDown) || (flags3 & kRightCtrlDown)) ? kCtrl : 0));
      break;
    case kAltKey:
      extended ? hold(flags3, kRightAltDown) : hold(flags2, kLeftAltDown);
      flags = static_cast<uint8_t>((flags & ~kAlt) | (((flags2 & kLeftAltDown) || (flags3 & kRightAltDown)) ? kAlt : 0));
      break;
    case kCapsLockKey:
    case kNumLockKey:
    case kScrollLockKey: {
      // A lock toggles on the first press, not on the keyboard's repeats while it is held.
      const uint8_t bit = make == kCapsLockKey ? kCapsLock : make == kNumLockKey ? kNumLock : kScrollLock;
      if (!released && !(flags2 & bit)) flags ^= bit;
      hold(flags2, bit);
      break;
    }
    default:
      if (make == kInsertKey && released) flags2 = static_cast<uint8_t>(flags2 & ~kInsert);
      if (!released) {
        mem.Write8(bda::kShiftFlags2, flags2);
        Keystroke(make, extended);
      }
      return;
  }
  mem.Write8(bda::kShiftFlags, flags);
  mem.Write8(bda::kShiftFlags2, flags2);
  mem.Write8(bda::kKeyboardFlags3, flags3);
}

void Keyboard::Keystroke(uint8_t make, bool extended) {
  Memory& mem = m_.Mem();
  uint8_t flags = mem.Read8(bda::kShiftFlags);
  const bool alt = flags & kAlt;
  const bool ctrl = flags & kCtrl;
  const bool shift = flags & (kLeftShift | kRightShift);
  uint16_t key = 0;
  if (const uint8_t letter = extended ? 0 : LetterOf(make)) {
    const auto scan = static_cast<uint16_t>(make << 8);
    if (alt) {
      key = scan;
    } else if (ctrl) {
      key = static_cast<uint16_t>(scan | (letter - 0x60));  // Ctrl-A is 01h ... Ctrl-Z 1Ah
    } else {
      const bool upper = shift != bool(flags & kCapsLock);
      key = static_cast<uint16_t>(scan | (upper ? letter - 0x20 : letter));
    }
  } else {
    const KeyValues& values = extended ? kGreyKeys[make] : kMainKeys[make];
    // On the keypad Num Lock gives the digits, and Shift turns them back into cursor keys.
    const bool upper = !extended && IsKeypad(make) ? shift != bool(flags & kNumLock) : shift;
    key = alt ? values.alt : ctrl ? values.ctrl : upper ? values.shift : values.normal;
  }
  if (key == 0) return;
  if ((key >> 8) == kInsertKey && !alt && !ctrl) {
    uint8_t flags2 = mem.Read8(bda::kShiftFlags2);
    if (!(flags2 & kInsert)) flags ^= kInsert;
    mem.Write8(bda::kShiftFlags, flags);
    mem.Write8(bda::kShiftFlags2, flags2 | kInsert);
  }
  StoreKeystroke(key);  // a full buffer drops the key (the PC beeps)
}

bool Keyboard::StoreKeystroke(uint16_t keystroke) {
  Memory& mem = m_.Mem();
  const uint16_t tail = mem.Read16(bda::kKeyboardTail);
  const uint16_t next = NextPlace(tail);
  if (next == mem.Read16(bda::kKeyboardHead)) return false;  // full: the PC beeps and drops it
  mem.Write16(PlaceLinear(tail), keystroke);
  mem.Write16(bda::kKeyboardTail, next);
  return true;
}

std::optional<uint16_t> Keyboard::PeekKeystroke() const {
  const Memory& mem = m_.Mem();
  const uint16_t head = mem.Read16(bda::kKeyboardHead);
  if (head == mem.Read16(bda::kKeyboardTail)) return std::nullopt;
  return mem.Read16(PlaceLinear(head));
}

std::optional<uint16_t> Keyboard::TakeKeystroke() {
  auto keystroke = PeekKeystroke();
  if (keystroke) m_.Mem().Write16(bda::kKeyboardHead, NextPlace(m_.Mem().Read16(bda::kKeyboardHead)));
  return keystroke;
}

std::vector<uint16_t> Keyboard::BufferedKeystrokes() const {
  std::vector<uint16_t> keys;
  const Memory& mem = m_.Mem();
  for (uint16_t at = mem.Read16(bda::kKeyboardHead); at != mem.Read16(bda::kKeyboardTail); at = NextPlace(at)) {
    keys.push_back(mem.Read16(PlaceLinear(at)));
  }
  return keys;
}

void Keyboard::FlushBuffer() { m_.Mem().Write16(bda::kKeyboardHead, m_.Mem().Read16(bda::kKeyboardTail)); }

void Keyboard::CtrlBreak() {
  FlushBuffer();
  StoreKeystroke(0x0000);
  m_.Mem().Write8(bda::kBreakFlag, 0x80);
  Regs r;
  m_.Int(board::kCtrlBreakVector, r);
}

void Keyboard::Service(Regs& r) {
  switch (r.AH()) {
    case 0x00:  // wait for and read a keystroke
    case 0x10: {
      // Nothing is typed while a test or the headless host waits here, so an empty buffer
      // reads as no key rather than blocking forever.
      auto key = TakeKeystroke();
      r.ax = r.AH() == 0x00 ? AsOlderKeystroke(key.value_or(0)) : key.value_or(0);
      break;
    }
    case 0x01:  // is a keystroke waiting? ZF clear when one is, and it stays in the buffer
    case 0x11: {
      auto key = PeekKeystroke();
      r.zero = !key;
      if (key) r.ax = r.AH() == 0x01 ? AsOlderKeystroke(*key) : *key;
      break;
    }
    case 0x02:  // shift flags
      r.SetAL(m_.Mem().Read8(bda::kShiftFlags));
      break;
    default:
      break;
  }
}

}  // namespace fliplay::machine
