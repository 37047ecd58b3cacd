#pragma once

#include <memory>
#include <string>

#include "host/frontends/front_end.h"

namespace fliplay::host {

// No front-end: nothing is shown and no input comes in; the console goes to standard error.
// With `noPicture`, a run that needs a picture has nowhere to show it: when the program first
// sets mode 13h the run ends with HostFailure and this line; until then it runs as headless, so
// its messages and silent ways out before that keep their own exit statuses.
std::unique_ptr<FrontEnd> MakeHeadless(std::string noPicture = {});

}  // namespace fliplay::host
