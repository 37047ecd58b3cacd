#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/collection.h"
#include "host/frontends/choose.h"
#include "host/options.h"
#include "host/outputs/output_guard.h"
#include "host/player_host.h"
#include "host/run.h"
#include "host/signals.h"
#include "machine/machine.h"

namespace {

using namespace fliplay;
using namespace fliplay::host;

void Complain(const std::string& message) { std::fprintf(stderr, "fliplay: %s\n", message.c_str()); }

// The run's lines on standard error, once the terminal is given back.
void Report(const RunOutcome& run) {
  if (run.end == RunEnd::Signal) {
    SayStopped(run.stop);
  } else if (!run.message.empty()) {
    Complain(run.message);
  }
  if (!run.refusalLine.empty()) std::fprintf(stderr, "%s\n", run.refusalLine.c_str());
  if (!run.outputError.empty()) Complain(run.outputError);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a front-end changes the terminal, and every way out must give it back.
  InstallStopSignals();
  const CommandLineOutcome outcome = ParseHostCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (outcome.action) {
    case CommandLineOutcome::Action::Help:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case CommandLineOutcome::Action::Version:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case CommandLineOutcome::Action::Refuse:
      Complain(outcome.message);
      if (outcome.exitStatus == kExitUsage) std::fputs("Try 'fliplay --help'.\n", stderr);
      return outcome.exitStatus;
    case CommandLineOutcome::Action::Run:
      break;
  }
  if (outcome.each) return RunCollection(*outcome.each);
  HostOptions options = outcome.options;
  // Before anything is created: what DOS opens is this very file, whatever appears beside it.
  {
    std::string error;
    int status = 0;
    if (!PinAnimation(options.animation, error, status)) {
      Complain(error);
      return status;
    }
  }

  // The host reads nothing of what the machine keeps for tests.
  machine::MachineSettings settings = options.Settings();
  settings.history = {.xmsMoves = 0, .standardOutputBytes = 0};
  machine::Machine m(settings);
  // Before anything is written or the terminal changes: no output may be the animation.
  const OutputGuard guard = GuardFor(options.animation);
  if (const std::string refusal = RefuseOutputsOverAnimation(options, guard); !refusal.empty()) {
    Complain(refusal);
    return kExitHostFailure;
  }
  std::string error;
  std::unique_ptr<FrontEnd> frontEnd = ChooseFrontEnd(options, error);
  if (!frontEnd) {
    Complain(error);
    return kExitHostFailure;
  }

  PlayerHost host(options, std::move(frontEnd), MakeMachineKeySink(m), guard);
  const RunOutcome run = RunOnce(m, host, options);
  Report(run);
  return run.exitStatus;
}
