#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/regs.h"

namespace fliplay::machine {

class Machine;

// The keyboard: the 8042 controller's ports, the BIOS keyboard interrupt (09h) and the BIOS
// keyboard service (16h) with its 15-place buffer in the BIOS data area.
class Keyboard {
 public:
  explicit Keyboard(Machine& m);

  // The BIOS keyboard buffer. A keystroke is a word: scan code in the high byte, character in
  // the low byte.
  bool StoreKeystroke(uint16_t keystroke);  // false when the buffer is full
  std::optional<uint16_t> PeekKeystroke() const;
  std::optional<uint16_t> TakeKeystroke();
  std::vector<uint16_t> BufferedKeystrokes() const;
  void FlushBuffer();

  // A key event from the host or a test: a scan-code set 1 make code (E0xxh for a key the PC
  // sends with an E0 prefix, E046h for Break), pressed or released, arriving at emulated time
  // `when` in PIT input clocks (at once when that has passed). Events arrive in queue order.
  void QueueKey(uint64_t when, uint16_t makeCode, bool pressed);

  // What the BIOS does on Ctrl-Break: empty the buffer, store 0000h, set the break flag and
  // call vector 1Bh.
  void CtrlBreak();

 private:
  void Service(Regs& r);

  Machine& m_;
};

}  // namespace fliplay::machine
