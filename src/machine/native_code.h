#pragma once

#include <functional>

#include "machine/regs.h"

namespace fliplay::machine {

// Native code standing at a far address: the BIOS, DOS, the XMS driver and the handlers the
// program installs are C++ functions, reached through the interrupt vector table or a far call
// exactly as the program would reach machine code there.
using NativeCode = std::function<void(Regs&)>;

}  // namespace fliplay::machine
