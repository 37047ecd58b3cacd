#pragma once

// The processor as the program sees it: interrupts, far calls, ports, the interrupt flag, the
// address space of the machine it runs on and the program's own code in it. The program's PC
// services use nothing else, and see nothing of the machine's devices.

#include <cstddef>
#include <cstdint>

#include "machine/memory.h"
#include "machine/native_code.h"
#include "machine/regs.h"

namespace fliplay::machine::cpu {

void Int(uint8_t vector, Regs& regs);
void CallFar(FarPtr entry, Regs& regs);
uint8_t In(uint16_t port);
void Out(uint16_t port, uint8_t value);
void OutBlock(uint16_t port, const uint8_t* data, std::size_t count);  // rep outsb
void Cli();
void Sti();
Memory& Mem();
// The program marks each frame it has finished applying; the host presents it.
void FramePresented(uint32_t chunkBytes);
// The program marks the end of each pass through the loop, where it goes back to frame 2.
void PassEnded();
// The program's own code: an interrupt handler of the program stands at an address in its code
// segment, and the program points a vector at it through DOS (function 25h).
void InstallProgramCode(FarPtr at, NativeCode code);

}  // namespace fliplay::machine::cpu
