#pragma once

#include <cstdint>

// The fine clock: BIOS ticks and the timer's count combined into 1/256-tick steps.
namespace fliplay::pc {

// Signed 32-bit time in units of 1/256 of a BIOS tick.
using ClockTime = int32_t;

// Puts channel 0 of the timer into mode 2 with reload 65536.
void SetClockMode();
// (BIOS tick count modulo 2^24) x 256 + the fraction from the timer's high byte.
ClockTime ReadClock();

}  // namespace fliplay::pc
