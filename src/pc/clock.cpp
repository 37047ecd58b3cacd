#include "pc/clock.h"

#include "machine/cpu.h"

namespace fliplay::pc {
namespace {

using machine::Regs;
namespace cpu = machine::cpu;

constexpr uint16_t kTimerCounter0 = 0x40;
constexpr uint16_t kTimerCommand = 0x43;

}  // namespace

void SetClockMode() {
  // Channel 0, low byte then high byte, mode 2 (rate generator), binary.
  cpu::Out(kTimerCommand, 0x34);
  // Reload 0, which the timer takes as 65536: the BIOS's tick rate stays as it was.
  cpu::Out(kTimerCounter0, 0x00);
  cpu::Out(kTimerCounter0, 0x00);
}

ClockTime ReadClock() {
  Regs r;
  r.SetAH(0x00);  // tick count since midnight in CX:DX; the midnight flag in AL is dropped
  cpu::Int(0x1A, r);
  cpu::Out(kTimerCommand, 0x00);  // latch channel 0
  cpu::In(kTimerCounter0);        // low byte, not used
  const uint8_t high = cpu::In(kTimerCounter0);
  const auto fraction = static_cast<uint8_t>(256 - high);
  const uint32_t value = (uint32_t{r.CL()} << 24) | (uint32_t{r.DH()} << 16) | (uint32_t{r.DL()} << 8) | fraction;
  return static_cast<ClockTime>(value);
}

}  // namespace fliplay::pc
