#pragma once

#include <string>

namespace fliplay::host {

// Thrown out of the host's Poll when SIGINT, SIGTERM or SIGHUP has arrived; main catches it,
// gives the terminal back and exits with 128 + the signal's number. It is not a
// std::exception, so the program runner lets it through as it lets no program failure through.
struct HostStop {
  int signal;
};

// Installs the handlers. A stop signal is acted on at the next Poll; should none come within
// a second, or a second signal arrive, the handler itself restores the terminal and exits.
void InstallStopSignals();
// Throws HostStop when a stop signal has arrived.
void ThrowIfStopped();
// True once, after each SIGWINCH.
bool TakeWindowResized();

// What the handler writes to this terminal and the settings it puts back when it has to end
// the process itself. Set by the terminal front-end; fd -1 for none.
void SetEmergencyRestore(int fd, const void* termiosSettings, const std::string& sequence);

}  // namespace fliplay::host
