#pragma once

#include <cstdint>

// Display services over the video BIOS.
namespace fliplay::pc {

// Hands `mode` whole to interrupt 10h in AX: AH = 00h (set mode), AL = the mode number. BIOS
// failures are not detected.
void SetVideoMode(uint16_t mode);

// Asks the video BIOS (function 1Bh) whether the adapter supports a mode: the bit of the mode in
// the mode bitmap of the BIOS's static functionality table. Modes above 13h are never supported.
// A BIOS that does not answer function 1Bh (AL not 1Bh on return) leaves the table pointer
// undefined; such an adapter supports no mode, and nothing is read through the pointer.
bool VideoModeSupported(uint16_t mode);

}  // namespace fliplay::pc
