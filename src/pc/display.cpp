#include "pc/display.h"

#include "machine/cpu.h"
#include "pc/data_segment.h"

namespace fliplay::pc {

void SetVideoMode(uint16_t mode) {
  machine::Regs r;
  r.ax = mode;
  machine::cpu::Int(0x10, r);
}

bool VideoModeSupported(uint16_t mode) {
  machine::Regs r;
  r.SetAH(0x1B);  // functionality/state information
  r.bx = 0;       // implementation type 0: the 64-byte state buffer at ES:DI
  r.es = data::kVideoStateBuffer.segment;
  r.di = data::kVideoStateBuffer.offset;
  machine::cpu::Int(0x10, r);
  if (r.AL() != 0x1B) return false;
  const machine::Memory& mem = machine::cpu::Mem();
  // The buffer starts with a far pointer to the static functionality table, whose first three
  // bytes hold one bit per mode: modes 0-7 in byte 0, 8-15 in byte 1, 10h-13h in byte 2.
  const machine::FarPtr table = mem.ReadFar(data::kVideoStateBuffer.Linear());
  if (mode > 19) return false;
  if (mode < 16) return (mem.Read16(table) >> mode) & 1;
  return (mem.Read8(table.Plus(2)) >> (mode - 16)) & 1;
}

}  // namespace fliplay::pc
