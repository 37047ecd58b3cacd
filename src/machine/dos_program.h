#pragma once

#include <cstddef>
#include <cstdint>

namespace fliplay::machine {

// What DOS and a program it runs both know, besides interrupt 21h itself.

// DOS keeps a command tail of at most 126 characters (the PSP's 128 bytes hold a length and CR).
inline constexpr std::size_t kMaxCommandTail = 126;

// Thrown by DOS when the program terminates (interrupt 21h function 4Ch), after DOS has done
// its clean-up; the program runner catches it. The program never catches it.
struct ProgramTerminated {
  uint8_t code;
};

}  // namespace fliplay::machine
