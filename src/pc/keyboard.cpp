#include "pc/keyboard.h"

#include "machine/cpu.h"

namespace fliplay::pc {
namespace {

namespace cpu = machine::cpu;

constexpr uint16_t kKeyboardData = 0x60;
constexpr uint16_t kKeyboardStatus = 0x64;
// System flag, last write was a command, keyboard not inhibited; no byte waiting either way.
constexpr uint8_t kControllerIdle = 0x1C;

}  // namespace

void StartScanWatch() {
  KeyWatch.InitialScan = cpu::In(kKeyboardData);
  KeyWatch.LastScan = KeyWatch.InitialScan;
}

void PollScanCode() {
  if (cpu::In(kKeyboardStatus) == kControllerIdle) KeyWatch.LastScan = cpu::In(kKeyboardData);
}

bool KeyWaiting() {
  machine::Regs r;
  r.SetAH(0x01);
  cpu::Int(0x16, r);
  return !r.zero;
}

}  // namespace fliplay::pc
