#pragma once

#include <cstdint>

#include "pc/program_image.h"

// Keyboard sampling: the controller's data port between frames, the BIOS buffer after a pass.
namespace fliplay::pc {

struct KeyboardWatchState {
  uint8_t InitialScan = 0;
  uint8_t LastScan = 0;
};
inline ImageVariable<KeyboardWatchState> KeyWatch;

void StartScanWatch();
void PollScanCode();
bool KeyWaiting();

}  // namespace fliplay::pc
