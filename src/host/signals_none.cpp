// The stop signals where there are none (the web page): nothing is installed and nothing ever
// arrives; the page stops a run through its own front-end.
#include "host/signals.h"

#include <cstdlib>

namespace fliplay::host {

void InstallStopSignals() {}
void ThrowIfStopped() {}
bool TakeWindowResized() { return false; }
bool TakeContinued() { return false; }
void SetStoppedClock(machine::TimeSource*) {}
void SetEmergencyRestore(int, const void*, const std::string&) {}
void SetLastWords(LastWords, void*) {}
bool TerminalHeld() { return false; }
void NoteTerminalGone() {}
std::vector<int> StopSignals() { return {}; }
std::vector<int> FaultSignals() { return {}; }
std::string StopMessage(const HostStop& stop) { return "stopped by signal " + std::to_string(stop.signal); }
void SayStopped(const HostStop&) {}
[[noreturn]] void EndAtOnce(int exitStatus, const char*) { std::_Exit(exitStatus); }

}  // namespace fliplay::host
