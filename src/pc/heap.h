#pragma once

#include <cstdint>

#include "machine/memory.h"

// The program's heap: the conventional memory DOS gives the program above its stack.
namespace fliplay::pc {

// The size in bytes of the largest free block.
uint32_t MaxAvail();
// Allocates `bytes` (at most MaxAvail()); the block starts at offset 0 of its segment.
machine::FarPtr GetMem(uint32_t bytes);
void FreeMem(machine::FarPtr block, uint32_t bytes);

}  // namespace fliplay::pc
