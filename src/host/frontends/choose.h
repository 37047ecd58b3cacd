#pragma once

#include <memory>
#include <string>

#include "host/frontends/front_end.h"
#include "host/options.h"

namespace fliplay::host {

// The front-end the options ask for. Nothing (and the reason in `error`) when a front-end asked
// for by name cannot be had. Auto takes a window when one can be shown to a person, else the
// terminal when there is one, else none when the run has work without a picture (a recording,
// a trace or scripted keys); a run with none of these plays as headless until the program
// first sets mode 13h and then ends with HostFailure, saying why it has no picture.
std::unique_ptr<FrontEnd> ChooseFrontEnd(const HostOptions& options, std::string& error);

// "diebarney_DE.FLI — fliplay", or "fliplay" when the animation names no file.
std::string WindowTitle(const AnimationFile& animation);

}  // namespace fliplay::host
