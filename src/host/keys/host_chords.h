#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/keys/key_names.h"
#include "host/keys/key_script.h"

namespace fliplay::host {

// What the host's own keys do. The program sees none of them, only the time they change.
enum class HostAction { Pause, Shot, Capture, Slower, Faster, OwnRate, Help };

// The Pause key, which the PC keyboard sends as E1 1D 45 E1 9D C5 and the emulated one does not
// take: only the host's. With Ctrl held it is Break (E046h), the program's.
inline constexpr uint16_t kPauseKey = 0xE11D;

// A host key: its modifiers (Ctrl and Alt, either side) and the key.
struct HostChord {
  bool ctrl = false;
  bool alt = false;
  uint16_t key = 0;
  HostAction action;
};

// The host keys of the window and the terminal: Pause or Ctrl+Alt+P, Ctrl+F5, Ctrl+Alt+F5,
// Ctrl+F10, Ctrl+F11, Ctrl+F12, and Ctrl+F1 for the list of them.
const std::vector<HostChord>& HostChords();

// What --help and the README list: a key and what it does, one line each, and which of them a
// terminal cannot send.
std::string HostKeysHelp();

// Stands before the emulated keyboard and takes the host's keys out of the key events a
// front-end brings in. Ctrl and Alt are held back until the key that comes with them shows
// whether they make a host key: if so, neither they nor the key reach the keyboard, press,
// repeat or release; if not, they go on in their order and at their own times, so the program
// sees what it saw without the filter. A modifier still held after a host key and then used
// with another key reaches the program from that moment, as if pressed then.
class HostKeyFilter final : public KeySink {
 public:
  explicit HostKeyFilter(KeySink& keyboard, const std::vector<HostChord>& chords = HostChords())
      : keyboard_(keyboard), chords_(chords) {}

  void Queue(uint64_t when, uint16_t makeCode, bool pressed) override;
  // The host keys struck since the last call, in order.
  std::vector<HostAction> TakeActions();
  // Whether a key press has gone on to the emulated keyboard since the last call.
  bool TakeKeyPassed() { return std::exchange(keyPassed_, false); }

 private:
  enum class Held { Up, HeldBack, Told, Taken };
  struct Event {
    uint64_t when;
    uint16_t makeCode;
    bool pressed;
  };
  struct Modifier {
    uint16_t makeCode;
    bool ctrl;
    Held held = Held::Up;
  };

  Modifier* ModifierOf(uint16_t makeCode);
  const HostChord* ChordFor(uint16_t key) const;
  // Sends what is held back, in order: the modifiers are the program's now.
  void Release();
  // Modifiers taken by a host key and still held are pressed for the program now.
  void GiveBack(uint64_t when);

  KeySink& keyboard_;
  const std::vector<HostChord>& chords_;
  Modifier modifiers_[4] = {{0x1D, true}, {0xE01D, true}, {0x38, false}, {0xE038, false}};
  std::vector<uint16_t> shiftsDown_;
  std::vector<uint16_t> keysTaken_;  // keys of host chords, held down
  std::vector<Event> heldBack_;
  std::vector<HostAction> actions_;
  bool keyPassed_ = false;
};

}  // namespace fliplay::host
