#include "machine/keyboard.h"

#include "machine/bios_data.h"
#include "machine/machine.h"

namespace fliplay::machine {
namespace {

uint16_t NextPlace(uint16_t offset) {
  offset = static_cast<uint16_t>(offset + 2);
  return offset >= bda::kKeyboardBufferEnd ? bda::kKeyboardBufferStart : offset;
}

}  // namespace

Keyboard::Keyboard(Machine& m) : m_(m) {
  Memory& mem = m_.Mem();
  mem.Write16(bda::kKeyboardHead, bda::kKeyboardBufferStart);
  mem.Write16(bda::kKeyboardTail, bda::kKeyboardBufferStart);
  FarPtr entry = m_.NewRomEntry();
  m_.InstallCode(entry, [this](Regs& r) { Service(r); });
  m_.SetVector(0x16, entry);
}

bool Keyboard::StoreKeystroke(uint16_t keystroke) {
  Memory& mem = m_.Mem();
  const uint16_t tail = mem.Read16(bda::kKeyboardTail);
  const uint16_t next = NextPlace(tail);
  if (next == mem.Read16(bda::kKeyboardHead)) return false;  // full: the PC beeps and drops it
  mem.Write16(0x400u + tail, keystroke);
  mem.Write16(bda::kKeyboardTail, next);
  return true;
}

std::optional<uint16_t> Keyboard::PeekKeystroke() const {
  const Memory& mem = m_.Mem();
  const uint16_t head = mem.Read16(bda::kKeyboardHead);
  if (head == mem.Read16(bda::kKeyboardTail)) return std::nullopt;
  return mem.Read16(0x400u + head);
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
    keys.push_back(mem.Read16(0x400u + at));
  }
  return keys;
}

void Keyboard::FlushBuffer() { m_.Mem().Write16(bda::kKeyboardHead, m_.Mem().Read16(bda::kKeyboardTail)); }

void Keyboard::CtrlBreak() {
  FlushBuffer();
  StoreKeystroke(0x0000);
  m_.Mem().Write8(bda::kBreakFlag, 0x80);
  Regs r;
  m_.Int(0x1B, r);
}

void Keyboard::Service(Regs& r) {
  switch (r.AH()) {
    case 0x00:  // wait for and read a keystroke
    case 0x10: {
      // Nothing is typed while a test or the headless host waits here, so an empty buffer
      // reads as no key rather than blocking forever.
      auto key = TakeKeystroke();
      r.ax = key.value_or(0);
      break;
    }
    case 0x01:  // is a keystroke waiting? ZF clear when one is, and it stays in the buffer
    case 0x11: {
      auto key = PeekKeystroke();
      r.zero = !key;
      if (key) r.ax = *key;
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
