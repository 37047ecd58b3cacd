#pragma once

#include <cstdint>

// Display services over the video BIOS.
namespace fliplay::pc {

// Hands `mode` whole to interrupt 10h in AX: AH = 00h (set mode), AL = the mode number.
void SetVideoMode(uint16_t mode);

// Asks the video BIOS (function 1Bh) whether the adapter supports a mode.
bool VideoModeSupported(uint16_t mode);

}  // namespace fliplay::pc
