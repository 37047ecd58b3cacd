#include "host/signals.h"

#include "machine/time_source.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace fliplay::host {
namespace {

std::atomic<int> stopSignal{0};
// When the stop came (CLOCK_MONOTONIC, nanoseconds), and whether the kernel sent it.
std::atomic<int64_t> stopAt{0};
std::atomic<bool> stopFromKernel{false};
std::atomic<bool> terminalGone{false};
std::atomic<bool> resized{false};
std::atomic<bool> continued{false};
// Whether the terminal is in the player's hands (raw, the picture's screen): job control gives
// it back only then, and the front-end takes it again after SIGCONT.
std::atomic<bool> terminalHeld{false};
std::atomic<machine::TimeSource*> stoppedClock{nullptr};
// Whether a stop's line has been written: once, by main or by the handler that ends at once.
std::atomic<bool> stopSaid{false};

// Kept in static storage so the handlers touch nothing that may be in the middle of a change,
// and written only with the handled signals blocked.
int restoreFd = -1;
bool haveSettings = false;
termios restoreSettings{};
char restoreSequence[64];
std::size_t restoreLength = 0;
LastWords lastWords = nullptr;
void* lastWordsContext = nullptr;
sigset_t handled;
// The stop lines, made before any signal can arrive: a handler cannot format one.
char stopLines[NSIG][96];
char goneLine[96];

// Blocks the handled signals for as long as it lives, so a handler never sees a record half
// changed.
class SignalsHeld {
 public:
  SignalsHeld() { sigprocmask(SIG_BLOCK, &handled, &old_); }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// The terminal's descriptor is non-blocking (the picture's writer wants it so): a terminal that
// is slow to read, as a loaded machine's tmux is, gets a second to take the words that give it
// back, rather than losing them.
constexpr int kFullTerminalWaitMs = 1000;

void WriteAll(int fd, const char* data, std::size_t length) {
  int waitedMs = 0;
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && waitedMs < kFullTerminalWaitMs) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = poll(&p, 1, 50);
      waitedMs += 50;
      if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) return;
      continue;
    }
    if (n <= 0) return;  // the reader or the terminal has gone: nothing more to say to it
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

void RestoreTerminal() {
  if (restoreFd < 0) return;
  WriteAll(restoreFd, restoreSequence, restoreLength);
  if (haveSettings) tcsetattr(restoreFd, TCSAFLUSH, &restoreSettings);
}

[[noreturn]] void EndAfterStop() {
  const int signal = stopSignal.load();
  const char* line = terminalGone.load() ? goneLine : stopLines[signal];
  EndAtOnce(128 + signal, stopSaid.exchange(true) ? "" : line);
}

// One event often brings more than one signal: a closed terminal window sends SIGHUP from the
// shell and from the kernel's hang-up a fraction of a millisecond apart, and a key held in
// another program's kill loop repeats. Within this of the first, a signal is the same stop.
constexpr int64_t kSameStopNanoseconds = 50'000'000;

int64_t MonotonicNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// A stop signal, or the deadline's SIGALRM when a stop is due.
void OnStop(int signal, siginfo_t* info, void*) {
  const int64_t now = MonotonicNanoseconds();
  const bool fromKernel = info && info->si_code == SI_KERNEL;
  int none = 0;
  if (stopSignal.compare_exchange_strong(none, signal)) {
    stopAt = now;
    stopFromKernel = fromKernel;
    alarm(1);
    return;
  }
  // The deadline's SIGALRM (from the kernel's timer) is never the same stop.
  const bool deadline = signal == SIGALRM && info && info->si_code == SI_KERNEL;
  const bool sameEvent = signal == none && (fromKernel || stopFromKernel.load());
  if (!deadline && (now - stopAt.load() < kSameStopNanoseconds || sameEvent)) return;
  EndAfterStop();
}

// SIGALRM when the player was started with it ignored: only the deadline of a stop.
void OnDeadline(int) {
  if (stopSignal.load() != 0) EndAfterStop();
}

// Installed with SA_RESETHAND: the signal raised again takes its default action once the
// handler returns, and a fault met again (the faulting instruction) does too.
void OnFault(int signal) {
  RestoreTerminal();
  if (lastWords) lastWords(lastWordsContext, 128 + signal);
  raise(signal);
}

void OnWindowChange(int) { resized = true; }

void OnContinue(int) { continued = true; }

// SIGTSTP, SIGTTIN, SIGTTOU: the terminal goes back to the shell as it was found and the
// emulated clock stands, then the process stops as the signal would stop it. Here again after
// SIGCONT, the clock goes on; the next Poll has the front-end take the terminal again.
void OnJobStop(int signal) {
  const int savedErrno = errno;
  machine::TimeSource* clock = stoppedClock.load();
  if (clock) clock->Suspend();
  if (terminalHeld.exchange(false)) RestoreTerminal();
  struct sigaction ours{}, byDefault{};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  raise(signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);  // stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(signal, &ours, nullptr);
  if (clock) clock->Resume();
  continued = true;
  errno = savedErrno;
}

bool Ignored(int signal) {
  struct sigaction current{};
  return sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
         current.sa_handler == SIG_IGN;
}

bool HandledElsewhere(int signal) {
  struct sigaction current{};
  return sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
         current.sa_handler != SIG_DFL;
}

void Handle(int signal, void (*handler)(int), int flags = 0) {
  struct sigaction action{};
  action.sa_handler = handler;
  action.sa_mask = handled;
  action.sa_flags = SA_RESTART | flags;
  sigaction(signal, &action, nullptr);
}

void HandleWithInfo(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action{};
  action.sa_sigaction = handler;
  action.sa_mask = handled;
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  sigaction(signal, &action, nullptr);
}

void CopyLine(char (&to)[96], const std::string& message) {
  std::snprintf(to, sizeof to, "fliplay: %s\n", message.c_str());
}

}  // namespace

std::string StopMessage(const HostStop& stop) {
  const std::string signal = std::to_string(stop.signal) + " (" + strsignal(stop.signal) + ")";
  if (stop.terminalGone) return "the terminal has gone: stopped as by signal " + signal;
  return "stopped by signal " + signal;
}

std::vector<int> StopSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2,
                              SIGPOLL, SIGVTALRM, SIGPROF, SIGXCPU};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
  for (int n = SIGRTMIN; n <= SIGRTMAX; ++n) signals.push_back(n);
  return signals;
}

std::vector<int> FaultSignals() { return {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS}; }

void InstallStopSignals() {
  const std::vector<int> stops = StopSignals();
  sigemptyset(&handled);
  for (int signal : stops) sigaddset(&handled, signal);
  sigaddset(&handled, SIGWINCH);
  for (int signal : {SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&handled, signal);
  for (int signal : stops) CopyLine(stopLines[signal], StopMessage(HostStop{signal}));
  CopyLine(goneLine, StopMessage(HostStop{SIGHUP, true}));
  {
    const SignalsHeld held;  // a run starts with no stop due
    stopSignal = 0;
    stopAt = 0;
    stopFromKernel = false;
    terminalGone = false;
    stopSaid = false;
    resized = false;
  }

  Handle(SIGPIPE, SIG_IGN);
  // A write beyond the file size limit fails (EFBIG) and the output reports it, as any failed
  // write: the run ends with the file named, not killed with the file half written.
  Handle(SIGXFSZ, SIG_IGN);
  for (int signal : stops) {
    if (!Ignored(signal)) HandleWithInfo(signal, OnStop);
    else if (signal == SIGALRM) Handle(signal, OnDeadline);
  }
  for (int signal : FaultSignals()) {
    if (!HandledElsewhere(signal)) Handle(signal, OnFault, SA_RESETHAND);
  }
  Handle(SIGWINCH, OnWindowChange);
  Handle(SIGCONT, OnContinue);
  // A shell's job control, or a read or a mode change from the background: stopped as by
  // default, with the terminal given back first. Started with them ignored (a shell without job
  // control), they stay so.
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    if (!Ignored(signal)) Handle(signal, OnJobStop);
  }
  // The deadline of a stop needs SIGALRM, whatever mask the player was started with.
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
}

void ThrowIfStopped() {
  if (const int signal = stopSignal.load(); signal != 0) {
    alarm(0);
    throw HostStop{signal, terminalGone.load()};
  }
}

void SayStopped(const HostStop& stop) {
  if (stopSaid.exchange(true)) return;
  const std::string line = "fliplay: " + StopMessage(stop) + "\n";
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

void NoteTerminalGone() {
  const SignalsHeld held;
  int none = 0;
  if (!stopSignal.compare_exchange_strong(none, SIGHUP)) return;  // a stop is due already
  // The kernel's SIGHUP for the same hang-up is on its way: it is this stop.
  stopAt = MonotonicNanoseconds();
  stopFromKernel = true;
  terminalGone = true;
  alarm(1);
}

bool TakeWindowResized() { return resized.exchange(false); }

bool TakeContinued() { return continued.exchange(false); }

void SetStoppedClock(machine::TimeSource* clock) { stoppedClock = clock; }

void SetLastWords(LastWords words, void* context) {
  const SignalsHeld held;
  lastWords = words;
  lastWordsContext = context;
}

void EndAtOnce(int exitStatus, const char* line) {
  // Nothing interrupts the end, not even a second way out.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  RestoreTerminal();
  if (lastWords) lastWords(lastWordsContext, exitStatus);
  WriteAll(STDERR_FILENO, line, std::strlen(line));
  _exit(exitStatus);
}

void SetEmergencyRestore(int fd, const void* termiosSettings, const std::string& sequence) {
  const SignalsHeld held;
  restoreFd = fd;
  terminalHeld = fd >= 0;
  haveSettings = termiosSettings != nullptr;
  if (termiosSettings) std::memcpy(&restoreSettings, termiosSettings, sizeof restoreSettings);
  restoreLength = std::min(sequence.size(), sizeof restoreSequence);
  std::memcpy(restoreSequence, sequence.data(), restoreLength);
}

bool TerminalHeld() { return terminalHeld.load(); }

}  // namespace fliplay::host
