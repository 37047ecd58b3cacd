#pragma once

// The processor as the program sees it: interrupts, far calls, ports, the interrupt flag, the
// address space of the machine it runs on and the program's own code in it. The program's PC
// services use nothing else.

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
inline void PassEnded() { Current().PassEnded(); }
// The program's own code: an interrupt handler of the program stands at an address in its code
// segment, and the program points a vector at it through DOS (function 25h).
inline void InstallProgramCode(FarPtr at, NativeCode code) { Current().InstallProgramCode(at, std::move(code)); }

}  // namespace fliplay::machine::cpu
