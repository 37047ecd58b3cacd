#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/player_host.h"
#include "host/signals.h"
#include "machine/machine.h"
#include "machine/program_runner.h"
#include "player/program.h"

namespace {

using namespace fliplay;
using namespace fliplay::host;

bool TerminalPresent() {
  const char* term = std::getenv("TERM");
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && term && *term && std::strcmp(term, "dumb") != 0;
}

void Complain(const std::string& message) { std::fprintf(stderr, "fliplay: %s\n", message.c_str()); }

}  // namespace

// Auto tries a window only where a display server is named: probing for one elsewhere costs time
// and lets the window system write its complaints on a headless run's standard error.
bool DisplayServerNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const char* value = std::getenv(name); value && *value) return true;
  }
  return false;
}

int main(int argc, char** argv) {
  const CommandLineOutcome outcome = ParseHostCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (outcome.action) {
    case CommandLineOutcome::Action::Help:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case CommandLineOutcome::Action::Version:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case CommandLineOutcome::Action::Refuse:
      Complain(outcome.message);
      if (outcome.exitStatus == kExitUsage) std::fputs("Try 'fliplay --help'.\n", stderr);
      return outcome.exitStatus;
    case CommandLineOutcome::Action::Run:
      break;
  }
  const HostOptions& options = outcome.options;

  // Choose the front-end: a window, else the terminal, else none, as far as asked and possible.
  std::unique_ptr<WindowFrontEnd> window;
  std::unique_ptr<TerminalFrontEnd> terminal;
  std::string error;
  if (options.display == Display::Window ||
      (options.display == Display::Auto && WindowSupportBuilt() && DisplayServerNamed())) {
    window = ConnectWindowSystem(error);
    if (!window && options.display == Display::Window) {
      Complain(error);
      return kExitHostFailure;
    }
  }
  if (!window && (options.display == Display::Terminal || (options.display == Display::Auto && TerminalPresent()))) {
    terminal = TerminalFrontEnd::Open(error);
    if (!terminal && options.display == Display::Terminal) {
      Complain(error);
      return kExitHostFailure;
    }
  }

  InstallStopSignals();
  machine::Machine m(options.Settings());
  PlayerHost host(m, options, std::move(window), std::move(terminal), MakeMachineKeySink(m));
  if (!host.Prepare(error)) {
    Complain(error);
    return kExitHostFailure;
  }
  m.SetHost(&host);
  player::FliPlayer program;
  int status = 0;
  try {
    host.Start();
    machine::RunResult result = machine::RunProgram(m, program, options.commandTail);
    status = result.exitStatus;
    host.Finish(status);
    if (!result.fault.empty()) Complain("internal fault: " + result.fault);
  } catch (const HostStop& stop) {
    status = 128 + stop.signal;
    host.Finish(status);
    Complain(std::string("stopped by signal ") + std::to_string(stop.signal) + " (" + strsignal(stop.signal) + ")");
  }
  m.SetHost(nullptr);
  if (!host.RecordError().empty()) {
    Complain("recording failed: " + host.RecordError());
    if (status == 0) status = kExitHostFailure;
  }
  return status;
}
