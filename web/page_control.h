#pragma once

namespace fliplay::web {

// What the page asks of the run in progress, read by the time source and the front-end: stop
// (another file, a restart) or hold still (the player's pause).
struct PageControl {
  bool stopRequested = false;
  bool paused = false;
};

// Thrown out of the machine when the page asks the run to stop. It is not a std::exception, so
// the program runner lets it through to the page's entry point.
struct PageStop {};

// Hands control back to the page for `ms` milliseconds, or until the page wakes the run (a key,
// pause, stop); a negative `ms` waits for the page alone. The one sleep of the module, so that
// every wait can be cut short. True when the page woke it.
bool PageSleep(double ms);

}  // namespace fliplay::web
