#pragma once

#include <cstdint>

namespace fliplay::machine {

// Where DOS loads the program: its PSP, the code segment its native handlers stand in, its data
// segment (DGROUP, with the stack at its top) and the heap above it, up to the 640 KB line.
inline constexpr uint16_t kPspSegment = 0x0900;
inline constexpr uint16_t kCodeSegment = 0x0910;
inline constexpr uint16_t kDataSegment = 0x1910;
inline constexpr uint16_t kHeapSegment = 0x2910;
inline constexpr uint16_t kTopOfConventionalMemory = 0xA000;

}  // namespace fliplay::machine
