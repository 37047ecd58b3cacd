#include "host/signals.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace fliplay::host {
namespace {

std::atomic<int> stopSignal{0};
std::atomic<bool> resized{false};

// Kept in static storage so the handler touches nothing that may be in the middle of a change.
int restoreFd = -1;
bool haveSettings = false;
termios restoreSettings{};
char restoreSequence[64];
std::size_t restoreLength = 0;

[[noreturn]] void EmergencyExit(int signal) {
  if (restoreFd >= 0) {
    if (restoreLength > 0) {
      [[maybe_unused]] auto written = write(restoreFd, restoreSequence, restoreLength);
    }
    if (haveSettings) tcsetattr(restoreFd, TCSAFLUSH, &restoreSettings);
  }
  _exit(128 + signal);
}

void OnStop(int signal) {
  int none = 0;
  if (!stopSignal.compare_exchange_strong(none, signal)) EmergencyExit(stopSignal.load());
  alarm(1);
}

void OnAlarm(int) { EmergencyExit(stopSignal.load()); }

void OnWindowChange(int) { resized = true; }

void Handle(int signal, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallStopSignals() {
  Handle(SIGINT, OnStop);
  Handle(SIGTERM, OnStop);
  Handle(SIGHUP, OnStop);
  Handle(SIGALRM, OnAlarm);
  Handle(SIGWINCH, OnWindowChange);
}

void ThrowIfStopped() {
  if (const int signal = stopSignal.load(); signal != 0) {
    alarm(0);
    throw HostStop{signal};
  }
}

bool TakeWindowResized() { return resized.exchange(false); }

void SetEmergencyRestore(int fd, const void* termiosSettings, const std::string& sequence) {
  // Block the stop signals while the record changes, so the handler never sees half of it.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  sigaddset(&block, SIGALRM);
  sigprocmask(SIG_BLOCK, &block, &old);
  restoreFd = fd;
  haveSettings = termiosSettings != nullptr;
  if (termiosSettings) std::memcpy(&restoreSettings, termiosSettings, sizeof restoreSettings);
  restoreLength = std::min(sequence.size(), sizeof restoreSequence);
  std::memcpy(restoreSequence, sequence.data(), restoreLength);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace fliplay::host
