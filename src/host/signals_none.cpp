// The stop signals where there are none (the web page): nothing is installed and nothing ever
// arrives; the page stops a run through its own front-end.
#include "host/signals.h"

namespace fliplay::host {

void InstallStopSignals() {}
void ThrowIfStopped() {}
bool TakeWindowResized() { return false; }
void SetEmergencyRestore(int, const void*, const std::string&) {}

}  // namespace fliplay::host
