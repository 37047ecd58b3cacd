#pragma once

#include <string>
#include <string_view>

#include "host/options.h"
#include "host/page_stop.h"
#include "host/player_host.h"
#include "host/signals.h"
#include "machine/machine.h"

namespace fliplay::host {

// How a run ended. Every way but the program's own end is a stop thrown through the program,
// which the program runner lets pass because none is a std::exception (run.cpp checks that).
enum class RunEnd {
  ProgramEnd,     // the program ended with its exit status
  Signal,         // HostStop: a stop signal, or the terminal gone; 128 + the signal
  HostFailure,    // the host cannot go on (HostFailure, or outputs that cannot be made)
  OutputFailure,  // an output could not be written: the run fails whatever the program's status
  PageStop,       // the page stopped it: kExitStopped
};

struct RunOutcome {
  int exitStatus = 0;
  RunEnd end = RunEnd::ProgramEnd;
  // The host's line for the end, without "fliplay: "; empty when there is none. For a signal,
  // StopMessage (SayStopped says it, once).
  std::string message;
  HostStop stop{};  // for RunEnd::Signal
  // After the program's own message, the host's word on it (RefusalLine, "fliplay: " and all);
  // empty when there is none, and for a stop.
  std::string refusalLine;
  // The first output that could not be written, said after the message (PlayerHost::OutputError).
  std::string outputError;
};

// One run of the program on `m` under `host`, to its end however it comes: prepares the host's
// outputs, runs the program with the options' command tail, finishes the host (the trace's exit,
// the recording, the front-end given back) and tells how it ended. The native main, the page and
// the tests all run the program through here.
RunOutcome RunOnce(machine::Machine& m, PlayerHost& host, const HostOptions& options);

}  // namespace fliplay::host
