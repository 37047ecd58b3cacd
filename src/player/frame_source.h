#pragma once

#include <cstdint>

#include "machine/memory.h"

namespace fliplay::player {

// Copies the whole animation file into an extended-memory block, or ends the program.
void UploadFile();
// Copies the next `count` bytes of the animation to `dest` (HeaderBuffer or FrameBuffer).
void ReadBlock(machine::FarPtr dest, uint16_t count);

}  // namespace fliplay::player
