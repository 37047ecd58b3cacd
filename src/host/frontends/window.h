#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/keys/key_script.h"
#include "host/picture.h"

namespace fliplay::host {

// The window front-end. The window opens when the program first sets mode 13h and shows only
// whole frames; closing it is taken as a press of Esc.
class WindowFrontEnd {
 public:
  virtual ~WindowFrontEnd() = default;
  virtual void ModeSet(uint8_t mode) = 0;
  virtual void Present(const Picture& picture) = 0;
  // Brings in the window system's events; never waits.
  virtual void Poll(KeySink& keys, uint64_t nowInputClocks) = 0;
};

// Whether this build has a window front-end at all.
bool WindowSupportBuilt();
// Connects to the window system; nothing (and the reason in `error`) when there is no display
// or the build has no window front-end.
std::unique_ptr<WindowFrontEnd> ConnectWindowSystem(std::string& error);

}  // namespace fliplay::host
