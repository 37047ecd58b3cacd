/*
 * The window front-end of a build without SDL2: connecting always fails, with a reason.
 */
#include "host/frontends/window.h"

namespace fliplay::host {

bool WindowSupportBuilt() { return false; }

std::unique_ptr<FrontEnd> ConnectWindowSystem(const std::string&, std::string& error) {
  error = "this fliplay was built without SDL2";
  return nullptr;
}

}  // namespace fliplay::host
