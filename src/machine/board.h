#pragma once

#include <array>
#include <cstdint>

namespace fliplay::machine {

class IoBus;

// The board: every I/O port, interrupt vector and interrupt request line of the machine, with the
// device or firmware service that owns it. The devices take their numbers from here, and power-on
// checks that what they took is this list and nothing else: a port mapped twice, a vector taken
// twice, or one taken that is not listed stops the machine from being built.
namespace board {

// --- I/O ports ---------------------------------------------------------------------------------
inline constexpr uint16_t kPitCounter0Port = 0x40;      // 8253/8254 channel 0
inline constexpr uint16_t kPitCommandPort = 0x43;       // its control word, write-only
inline constexpr uint16_t kKeyboardDataPort = 0x60;     // 8042 output buffer
inline constexpr uint16_t kKeyboardStatusPort = 0x64;   // 8042 status
inline constexpr uint16_t kDacReadIndexPort = 0x3C7;    // VGA DAC: read index, DAC state
inline constexpr uint16_t kDacWriteIndexPort = 0x3C8;   // VGA DAC: write index
inline constexpr uint16_t kDacDataPort = 0x3C9;         // VGA DAC: red, green, blue

struct Port {
  uint16_t port;
  const char* owner;
};
inline constexpr Port kPorts[] = {
    {kPitCounter0Port, "timer"},        {kPitCommandPort, "timer"},
    {kKeyboardDataPort, "keyboard"},    {kKeyboardStatusPort, "keyboard"},
    {kDacReadIndexPort, "video"},       {kDacWriteIndexPort, "video"},
    {kDacDataPort, "video"},
};

// --- Interrupt request lines of the 8259 ---------------------------------------------------------
// Only the two the BIOS services use are wired. The BIOS programs the controller's base at 08h,
// so line n raises vector 08h + n.
enum class Irq : uint8_t { Timer = 0, Keyboard = 1 };
inline constexpr uint8_t kIrqVectorBase = 0x08;
constexpr uint8_t VectorOf(Irq line) { return static_cast<uint8_t>(kIrqVectorBase + static_cast<uint8_t>(line)); }

struct IrqLine {
  Irq line;
  const char* device;
};
inline constexpr IrqLine kIrqLines[] = {{Irq::Timer, "timer"}, {Irq::Keyboard, "keyboard"}};

// --- Interrupt vectors -----------------------------------------------------------------------------
// Those that firmware and DOS point at their own code at power-on; every other vector points at
// the BIOS's lone IRET (1Bh and 1Ch among them, which a program hooks).
inline constexpr uint8_t kTimerVector = VectorOf(Irq::Timer);           // 08h, BIOS tick
inline constexpr uint8_t kKeyboardVector = VectorOf(Irq::Keyboard);     // 09h, BIOS keyboard interrupt
inline constexpr uint8_t kVideoVector = 0x10;                           // video BIOS
inline constexpr uint8_t kKeyboardServiceVector = 0x16;                 // BIOS keyboard service
inline constexpr uint8_t kTimeOfDayVector = 0x1A;                       // BIOS time of day
inline constexpr uint8_t kCtrlBreakVector = 0x1B;                       // called by the BIOS on Ctrl-Break
inline constexpr uint8_t kUserTickVector = 0x1C;                        // called by the BIOS tick
inline constexpr uint8_t kDosVector = 0x21;                             // DOS services
inline constexpr uint8_t kTerminateVector = 0x22;                       // kept in the PSP
inline constexpr uint8_t kCtrlCVector = 0x23;                           // DOS's Ctrl-C handler
inline constexpr uint8_t kCriticalErrorVector = 0x24;                   // DOS's critical-error handler
inline constexpr uint8_t kMultiplexVector = 0x2F;                       // hooked by the XMS driver

struct Vector {
  uint8_t vector;
  const char* owner;
};
inline constexpr Vector kVectors[] = {
    {kTimerVector, "timer"},         {kKeyboardVector, "keyboard"},        {kVideoVector, "video"},
    {kKeyboardServiceVector, "keyboard"}, {kTimeOfDayVector, "timer"},     {kDosVector, "DOS"},
    {kCtrlCVector, "DOS"},           {kCriticalErrorVector, "DOS"},        {kMultiplexVector, "XMS driver"},
};

const char* PortOwner(uint16_t port);      // nullptr: not on the board
const char* VectorOwner(uint8_t vector);   // nullptr: left at the BIOS's IRET

// Throws std::logic_error naming the first port the bus has mapped that is not on the board, or
// the first port of the board that it has not; the same for the vectors, told by `taken`.
void Check(const IoBus& io, const std::array<bool, 256>& taken);

}  // namespace board

using board::Irq;

}  // namespace fliplay::machine
