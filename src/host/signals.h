#pragma once

#include <string>
#include <vector>

namespace fliplay::machine {
class TimeSource;
}

namespace fliplay::host {

// Thrown out of the host's Poll when a stop signal has arrived, or the terminal has gone (taken
// as a hang-up); main catches it, gives the terminal back and exits with 128 + the signal's
// number. It is not a std::exception, so the program runner lets it through as it lets no
// program failure through.
struct HostStop {
  int signal;
  bool terminalGone = false;
};

// The line said for a stop, without the program's name.
std::string StopMessage(const HostStop& stop);
// Writes the stop's line on standard error, unless it has been written: a second signal that
// ends the process at once while main gives the terminal back says it first.
void SayStopped(const HostStop& stop);

// The signals that end the process by default and that the host turns into a HostStop: all but
// SIGPIPE (ignored: a write to a reader that has gone fails with EPIPE and is dropped), SIGXFSZ
// (ignored: see InstallStopSignals), SIGKILL and the program errors below.
std::vector<int> StopSignals();
// The program errors (SIGSEGV, SIGABRT ...): the process cannot go on, so the handler gives the
// terminal back and the signal then ends the process as it would have.
std::vector<int> FaultSignals();

// Installs the handlers; called before anything changes the terminal. A stop signal is acted
// on at the next Poll; should none come within a second, or a second signal arrive, the handler
// itself ends the process (EndAtOnce). A second signal within 50 ms of the first, or a SIGHUP
// after a SIGHUP when the kernel sent either (the two of a closed terminal), is the same stop.
// SIGXFSZ is ignored: a write beyond the size limit fails, and the output reports it. A stop signal that the player was started with ignored
// (SIGHUP under nohup) stays ignored; a fault signal that something else already handles (a
// sanitizer) is left to it. No stop is due after it. SIGTSTP, SIGTTIN and SIGTTOU give the
// terminal back (as SetEmergencyRestore says) and stand the clock (SetStoppedClock) before the
// process stops; SIGCONT is seen by TakeContinued.
void InstallStopSignals();
// Throws HostStop when a stop signal has arrived or the terminal has gone.
void ThrowIfStopped();
// The terminal has hung up (a read or write on it failed): the run stops at the next Poll as
// after SIGHUP, whether or not SIGHUP itself is ignored.
void NoteTerminalGone();
// True once, after each SIGWINCH.
bool TakeWindowResized();
// True once, after the process has been continued (SIGCONT) from a stop: the front-end takes the
// terminal again and redraws.
bool TakeContinued();
// The emulated clock that stands while the process is stopped (SIGTSTP, SIGTTIN, SIGTTOU); null
// for none.
void SetStoppedClock(machine::TimeSource* clock);

// What the process must still do when it ends at once: write the trace's exit event, for one.
// It runs inside a signal handler or a library's fatal error handler, so it may only make
// async-signal-safe calls (write, no stdio, no allocation). Null for none.
using LastWords = void (*)(void* context, int exitStatus);
void SetLastWords(LastWords lastWords, void* context);

// Ends the process now with `exitStatus`: gives the terminal back, runs the last words, writes
// `line` (a whole line, with its end) on standard error and exits without unwinding or running
// any library's exit code. Safe in a signal handler and in an error handler that must not return.
[[noreturn]] void EndAtOnce(int exitStatus, const char* line);

// What EndAtOnce writes to this terminal and the settings it puts back. Set by the terminal
// front-end before it changes the terminal; fd -1 for none.
void SetEmergencyRestore(int fd, const void* termiosSettings, const std::string& sequence);
// Whether the terminal is the player's now: set with it, false from a job stop, which gave it
// back, until it is taken again. What changes its settings off the main thread asks first.
bool TerminalHeld();

}  // namespace fliplay::host
