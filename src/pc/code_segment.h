#pragma once

#include <cstdint>

#include "machine/memory.h"
#include "machine/memory_map.h"

// The program's own code that firmware and DOS reach by a far address, its interrupt handlers,
// lives in its code segment at fixed offsets (what a linker would lay out).
namespace fliplay::pc::code {

inline constexpr machine::FarPtr At(uint16_t offset) { return {offset, machine::kCodeSegment}; }

inline constexpr machine::FarPtr kCtrlCHandler = At(0x0010);          // vector 23h
inline constexpr machine::FarPtr kBreakHandler = At(0x0020);          // vector 1Bh
inline constexpr machine::FarPtr kCriticalErrorHandler = At(0x0030);  // vector 24h

}  // namespace fliplay::pc::code
