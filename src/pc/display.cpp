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
  r.SetAH(0x1B);
  r.bx = 0;
  r.es = data::kVideoStateBuffer.segment;
  r.di = data::kVideoStateBuffer.offset;
  machine::cpu::Int(0x10, r);
  const machine::Memory& mem = machine::cpu::Mem();
  const machine::FarPtr table = mem.ReadFar(data::kVideoStateBuffer.Linear());
  if (mode > 19) return false;
  if (mode < 16) return (mem.Read16(table.Linear()) >> mode) & 1;
  return (mem.Read8(table.Plus(2).Linear()) >> (mode - 16)) & 1;
}

}  // namespace fliplay::pc
