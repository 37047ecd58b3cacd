#include "pc/heap.h"

#include <algorithm>

#include "machine/cpu.h"
#include "machine/memory_map.h"
#include "pc/runtime.h"

namespace fliplay::pc {
namespace {

constexpr uint8_t kHeapOverflow = 203;

uint32_t Paragraphs(uint32_t bytes) { return bytes / 16 + (bytes % 16 != 0); }

uint32_t FreeParagraphs() { return uint32_t{static_cast<uint16_t>(Heap.HeapEnd - Heap.HeapPtr)}; }

// The heap is set up on its first use from the program's PSP: it runs from the heap's first
// segment to the top of the memory DOS gave the program (PSP offset 2).
void Start() {
  if (Heap.started) return;
  machine::Regs r;
  r.SetAH(0x62);  // get the PSP segment
  machine::cpu::Int(0x21, r);
  const uint16_t top = machine::cpu::Mem().Read16(machine::FarPtr{0x0002, r.bx});
  Heap.started = true;
  Heap.HeapOrg = machine::kHeapSegment;
  Heap.HeapPtr = machine::kHeapSegment;
  Heap.HeapEnd = std::max(top, machine::kHeapSegment);
}

}  // namespace

uint32_t MaxAvail() {
  Start();
  return FreeParagraphs() * 16;
}

machine::FarPtr GetMem(uint32_t bytes) {
  Start();
  const uint32_t paragraphs = Paragraphs(bytes);
  if (paragraphs > FreeParagraphs()) RunError(kHeapOverflow);
  const uint16_t segment = Heap.HeapPtr;
  Heap.HeapPtr = static_cast<uint16_t>(Heap.HeapPtr + paragraphs);
  return {0, segment};
}

void FreeMem(machine::FarPtr block, uint32_t bytes) {
  Start();
  if (static_cast<uint16_t>(block.segment + Paragraphs(bytes)) == Heap.HeapPtr) Heap.HeapPtr = block.segment;
}

}  // namespace fliplay::pc
