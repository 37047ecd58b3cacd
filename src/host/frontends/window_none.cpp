#include "host/frontends/window.h"

namespace fliplay::host {

bool WindowSupportBuilt() { return false; }

std::unique_ptr<FrontEnd> ConnectWindowSystem(std::string& error) {
  error = "this fliplay was built without SDL2, so it has no window";
  return nullptr;
}

}  // namespace fliplay::host
