#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "machine/regs.h"

namespace fliplay::machine {

class Machine;

// The keyboard: the 8042 controller's ports, the BIOS keyboard interrupt (09h) and the BIOS
// keyboard service (16h) with its 15-place buffer in the BIOS data area.
//
// The keyboard sends scan-code set 1 bytes (as the 8042 translates them for the PC): a make code
// on a press, the make code with bit 7 set on a release, each preceded by E0h for the keys the
// enhanced keyboard added (the grey arrows and the like). The controller holds one byte in its
// output buffer: status bit 0 is set and IRQ1 raised until the byte is read from port 60h, which
// keeps showing it afterwards; the next byte comes only then. The BIOS interrupt reads the byte,
// keeps the shift states at 0040:0017h and turns presses into keystrokes with the standard
// values of the PC/AT enhanced BIOS.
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
  // `when` in PIT input clocks (at once when that has passed). Events arrive in time order, and
  // those queued for the same moment in queue order.
  // Break (Ctrl with Pause) sends its make and break codes together on the press and nothing on
  // the release, as the keyboard does. A code that is no set 1 make code is ignored.
  void QueueKey(uint64_t when, uint16_t makeCode, bool pressed);

  // Observability: what ports 60h and 64h show, without the side effect of a read.
  uint8_t DataPort() const { return data_; }
  uint8_t StatusPort() const;

  // What the BIOS does on Ctrl-Break: empty the buffer, store 0000h, set the break flag and
  // call vector 1Bh.
  void CtrlBreak();

 private:
  void Service(Regs& r);
  uint8_t ReadData();
  uint64_t NextByteTime() const;
  void DeliverByte();
  void KeyboardInterrupt();
  void ScanCode(uint8_t code);
  void Keystroke(uint8_t make, bool extended);

  struct PendingByte {
    uint64_t when;
    uint8_t value;
  };

  Machine& m_;
  uint8_t data_ = 0;
  bool outputFull_ = false;
  std::deque<PendingByte> pending_;
};

}  // namespace fliplay::machine
