#include "host/frontends/choose.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/frontends/headless.h"
#include "host/frontends/terminal.h"
#include "host/frontends/window.h"

namespace fliplay::host {
namespace {

// Whether standard input and output are a terminal to show the picture on; why not in `why`.
bool TerminalPresent(std::string& why) {
  const char* term = std::getenv("TERM");
  if (!isatty(STDIN_FILENO)) why = "standard input is not a terminal";
  else if (!isatty(STDOUT_FILENO)) why = "standard output is not a terminal";
  else if (!term || !*term) why = "TERM is not set";
  else if (std::strcmp(term, "dumb") == 0) why = "TERM is dumb";
  else return true;
  return false;
}

std::unique_ptr<FrontEnd> OpenWindow(const HostOptions& options, std::string& error) {
  // A window needs a display server to be seen. Probing for one where none is named costs time
  // and lets the window system write its complaints on a headless run's standard error.
  if (WindowSupportBuilt() && NamedDisplayServers().empty()) {
    error = "DISPLAY and WAYLAND_DISPLAY are unset";
    return nullptr;
  }
  return ConnectWindowSystem(WindowTitle(options.animation), error);
}

bool WorkWithoutPicture(const HostOptions& options) {
  return !options.recordPath.empty() || !options.traceFile.empty() || !options.keys.empty();
}

}  // namespace

std::string NamedDisplayServers() {
  std::string named;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    if (!named.empty()) named += " or ";
    named += std::string(name) + "=" + value;
  }
  return named;
}

std::string WindowTitle(const AnimationFile& animation) {
  if (animation.hostPath.empty()) return "fliplay";
  return NameText(animation.hostPath.filename().string()) + " \u2014 fliplay";
}

std::unique_ptr<FrontEnd> ChooseFrontEnd(const HostOptions& options, std::string& error) {
  switch (options.display) {
    case Display::Window:
      if (std::unique_ptr<FrontEnd> window = OpenWindow(options, error)) return window;
      error = "no window: " + error;
      return nullptr;
    case Display::Terminal:
      return TerminalFrontEnd::Open(options.terminalGraphics, error);
    case Display::None:
      return MakeHeadless();
    case Display::Auto:
      break;
  }
  std::string noWindow, noTerminal;
  if (std::unique_ptr<FrontEnd> window = OpenWindow(options, noWindow)) return window;
  if (TerminalPresent(noTerminal)) {
    if (std::unique_ptr<FrontEnd> terminal = TerminalFrontEnd::Open(options.terminalGraphics, noTerminal)) return terminal;
  }
  if (WorkWithoutPicture(options)) return MakeHeadless();
  return MakeHeadless("nowhere to show the picture: no window (" + noWindow + ") and no terminal (" + noTerminal +
                      "); --display=none plays without one");
}

}  // namespace fliplay::host
