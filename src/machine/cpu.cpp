/*
 * Forwards each processor operation to whichever machine Current() returns at the moment of the
 * call, so callers pass no machine and nothing is kept here between calls.
 */
#include "machine/cpu.h"

#include <utility>

#include "machine/machine.h"

namespace fliplay::machine::cpu {

void Int(uint8_t vector, Regs& regs) { Current().Int(vector, regs); }
void CallFar(FarPtr entry, Regs& regs) { Current().FarCall(entry, regs); }
uint8_t In(uint16_t port) { return Current().In(port); }
void Out(uint16_t port, uint8_t value) { Current().Out(port, value); }
void OutBlock(uint16_t port, const uint8_t* data, std::size_t count) { Current().OutBlock(port, data, count); }
void Cli() { Current().Cli(); }
void Sti() { Current().Sti(); }
// Hands out a reference, not a copy: writes through it change that machine's memory.
Memory& Mem() { return Current().Mem(); }
void FramePresented(uint32_t chunkBytes) { Current().FramePresented(chunkBytes); }
void PassEnded() { Current().PassEnded(); }
void InstallProgramCode(FarPtr at, NativeCode code) { Current().InstallProgramCode(at, std::move(code)); }

}  // namespace fliplay::machine::cpu
