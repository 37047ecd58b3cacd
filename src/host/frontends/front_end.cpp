#include "host/frontends/front_end.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "host/frontends/headless.h"
#include "host/frontends/terminal.h"
#include "host/frontends/window.h"

namespace fliplay::host {
namespace {

// Auto tries a window only where a display server is named: probing for one elsewhere costs time
// and lets the window system write its complaints on a headless run's standard error.
bool DisplayServerNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const char* value = std::getenv(name); value && *value) return true;
  }
  return false;
}

bool TerminalPresent() {
  const char* term = std::getenv("TERM");
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && term && *term && std::strcmp(term, "dumb") != 0;
}

struct Candidate {
  Display display;
  std::function<bool()> autoTakes;  // whether auto tries it
  std::function<std::unique_ptr<FrontEnd>(std::string& error)> open;
};

}  // namespace

std::unique_ptr<FrontEnd> ChooseFrontEnd(const HostOptions& options, std::string& error) {
  // In the order auto tries them.
  const Candidate candidates[] = {
      {Display::Window, [] { return WindowSupportBuilt() && DisplayServerNamed(); }, ConnectWindowSystem},
      {Display::Terminal, TerminalPresent, TerminalFrontEnd::Open},
      {Display::None, [] { return true; }, [](std::string&) { return MakeHeadless(); }},
  };
  for (const Candidate& candidate : candidates) {
    const bool named = options.display == candidate.display;
    if (!named && !(options.display == Display::Auto && candidate.autoTakes())) continue;
    if (std::unique_ptr<FrontEnd> frontEnd = candidate.open(error)) return frontEnd;
    if (named) return nullptr;
  }
  return nullptr;
}

}  // namespace fliplay::host
