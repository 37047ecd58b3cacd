#pragma once

namespace fliplay::host {

// Thrown out of the machine when the page asks the run to stop (another file, a restart): the
// run ends at once, with nothing finished and nothing said (RunOnce, RunEnd::PageStop).
struct PageStop {};

// The exit status of a run the page stopped, apart from every status the program or the host
// gives.
inline constexpr int kExitStopped = -1;

}  // namespace fliplay::host
