#pragma once

#include <cstdint>

#include "machine/memory.h"
#include "pc/program_image.h"

// The extended memory interface over an XMS driver.
namespace fliplay::pc {

// The move record of XMS function 0Bh, 16 bytes, as field offsets.
struct ExtMemMoveStruct {
  static constexpr uint16_t kBytes = 16;
  static constexpr uint16_t kLength = 0;        // 4 bytes, even
  static constexpr uint16_t kSourceHandle = 4;  // 2 bytes, 0 = conventional memory
  static constexpr uint16_t kSourceOffset = 6;  // 4 bytes; for handle 0 a far address, offset first
  static constexpr uint16_t kDestHandle = 10;   // 2 bytes
  static constexpr uint16_t kDestOffset = 12;   // 4 bytes
};

// XmsError and XmsHandle keep the program's own names; the rest is the layer's housekeeping, in ours.
struct XmsState {
  uint8_t XmsError = 0;
  uint16_t XmsHandle = 0;
  bool blockHeld = false;
  machine::FarPtr driverEntry;
};
inline ImageVariable<XmsState> Xms;

// True when no driver is installed; false when one is, and its entry is then stored.
bool XmsInit();
uint16_t XmsLargestFree();
uint16_t XmsAlloc(uint16_t kb);
void XmsFree(uint16_t handle);
// Function 0Bh with DS:SI addressing an ExtMemMoveStruct.
void XmsMove(machine::FarPtr record);
// Reports XmsError in text mode, frees a held block and ends the program with exit code 0.
[[noreturn]] void XmsFailStop();

}  // namespace fliplay::pc
