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
// The display servers the environment names, as "DISPLAY=:0" (with " or " between two); empty
// when neither DISPLAY nor WAYLAND_DISPLAY is set.
std::string NamedDisplayServers();
// Connects to the display server for a window with this title. Nothing, and why in `error`,
// when the build has no window front-end, no display server answers, or the only way SDL has
// shows nobody a picture (its dummy and offscreen drivers).
std::unique_ptr<FrontEnd> ConnectWindowSystem(const std::string& title, std::string& error);

}  // namespace fliplay::host
