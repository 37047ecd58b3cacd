#pragma once

#include <cstdint>

#include "machine/memory.h"
#include "machine/memory_map.h"

// The program's static data that firmware and drivers must reach by a far address lives in its
// data segment, at fixed offsets (what a linker would lay out).
namespace fliplay::pc::data {

inline constexpr machine::FarPtr At(uint16_t offset) { return {offset, machine::kDataSegment}; }

inline constexpr machine::FarPtr kHeaderBuffer = At(0x0100);      // 128 bytes
inline constexpr machine::FarPtr kUploadMoveRecord = At(0x0180);  // 16 bytes
inline constexpr machine::FarPtr kReadMoveRecord = At(0x0190);    // 16 bytes
inline constexpr machine::FarPtr kVideoStateBuffer = At(0x01C0);  // 64 bytes
inline constexpr machine::FarPtr kPathBuffer = At(0x0200);        // 256 bytes: an ASCIIZ name for DOS

}  // namespace fliplay::pc::data
