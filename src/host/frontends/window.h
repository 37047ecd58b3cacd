#pragma once

#include <memory>
#include <string>

#include "host/frontends/front_end.h"

namespace fliplay::host {

// The window front-end. The window opens when the program first sets mode 13h and shows only
// whole frames; closing it is taken as a press of Esc. The display going away (its server ends)
// ends the run with 70. The program's console goes to standard error, on the terminal the player
// was started from.

// Whether this build has a window front-end at all.
bool WindowSupportBuilt();
// Connects to the window system; nothing (and the reason in `error`) when there is no display
// or the build has no window front-end.
std::unique_ptr<FrontEnd> ConnectWindowSystem(std::string& error);

}  // namespace fliplay::host
