#pragma once

#include <memory>

#include "host/frontends/front_end.h"

namespace fliplay::host {

// No front-end: nothing is shown and no input comes in; the console goes to standard error.
std::unique_ptr<FrontEnd> MakeHeadless();

}  // namespace fliplay::host
