#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/keys/key_names.h"

namespace fliplay::host {

// The chords that a batch of bytes read from a terminal in raw mode stands for: printable
// characters as the US keyboard types them (shifted where needed), control characters as Ctrl
// and a letter, and the usual escape sequences of xterm-like terminals for arrows and function
// keys. An escape byte that ends the batch is the Esc key. Unknown sequences are dropped.
std::vector<KeyChord> DecodeTerminalKeys(std::string_view bytes);

// The set 1 make code of a key given by its USB HID usage on page 07h (the numbering SDL's
// scancodes follow); 0 for a key the PC keyboard does not have. Pause is the host's (kPauseKey),
// which `ctrlHeld` turns into Break.
uint16_t MakeCodeForUsbUsage(int usage, bool ctrlHeld);

}  // namespace fliplay::host
