#pragma once

#include <cstdint>

#include "machine/memory.h"

namespace fliplay::fli {

// Applies the `chunkCount` chunks of one frame, whose chunk data is the `dataBytes` bytes at
// `data`, to the screen window at A000h and the DAC, with interrupts masked throughout.
void DecodeChunks(machine::FarPtr data, uint16_t dataBytes, uint16_t chunkCount);

}  // namespace fliplay::fli
