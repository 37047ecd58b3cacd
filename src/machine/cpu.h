#pragma once

// The processor as the program sees it: interrupts, far calls, ports, the interrupt flag and the
// address space of the machine it runs on. The program's PC services use nothing else.

#include "machine/machine.h"

namespace fliplay::machine::cpu {

inline void Int(uint8_t vector, Regs& regs) { Current().Int(vector, regs); }
inline void CallFar(FarPtr entry, Regs& regs) { Current().FarCall(entry, regs); }
inline uint8_t In(uint16_t port) { return Current().In(port); }
inline void Out(uint16_t port, uint8_t value) { Current().Out(port, value); }
inline void OutBlock(uint16_t port, const uint8_t* data, std::size_t count) {
  Current().OutBlock(port, data, count);
}
inline void Cli() { Current().Cli(); }
inline void Sti() { Current().Sti(); }
inline Memory& Mem() { return Current().Mem(); }
inline void FramePresented(uint32_t chunkBytes) { Current().FramePresented(chunkBytes); }

}  // namespace fliplay::machine::cpu
