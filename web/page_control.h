#pragma once

#include "host/page_stop.h"

namespace fliplay::web {

// What the page asks of the run in progress, read by the time source and the front-end: stop
// (another file, a restart) or hold still (the player's pause).
struct PageControl {
  bool stopRequested = false;
  bool paused = false;
};

// Thrown out of the machine when the page asks the run to stop; RunOnce ends the run there.
using host::PageStop;

// Hands control back to the page for `ms` milliseconds, or until the page wakes the run (a key,
// pause, stop); a negative `ms` waits for the page alone. The one sleep of the module, so that
// every wait can be cut short. True when the page woke it.
bool PageSleep(double ms);

}  // namespace fliplay::web
