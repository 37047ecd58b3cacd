#pragma once

#include <cstdint>

#include "machine/memory.h"
#include "pc/program_image.h"

// The program's heap: the conventional memory DOS gives the program above its stack, from the
// heap's first segment to the top of memory DOS writes into the PSP. Blocks are whole
// paragraphs, start at offset 0 of their segment and are taken from the bottom up; the program
// takes one block, so a freed block goes back only when it is the topmost.
namespace fliplay::pc {

// HeapOrg, HeapPtr and HeapEnd keep the run-time library's own names; `started` is ours.
struct HeapState {
  bool started = false;
  uint16_t HeapOrg = 0;  // segments
  uint16_t HeapPtr = 0;  // the first free paragraph
  uint16_t HeapEnd = 0;
};
inline ImageVariable<HeapState> Heap;

// The size in bytes of the largest free block.
uint32_t MaxAvail();
// Allocates `bytes` (at most MaxAvail()); the block starts at offset 0 of its segment. More
// than MaxAvail() ends the program with run-time error 203 (heap overflow).
machine::FarPtr GetMem(uint32_t bytes);
void FreeMem(machine::FarPtr block, uint32_t bytes);

// The bytes of the heap in use, readable after a run.
inline uint32_t HeapUsedBytes() { return uint32_t{static_cast<uint16_t>(Heap.HeapPtr - Heap.HeapOrg)} * 16; }

}  // namespace fliplay::pc
