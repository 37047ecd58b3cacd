#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/collection.h"
#include "host/frontends/front_end.h"
#include "host/options.h"
#include "host/outputs/output_guard.h"
#include "host/player_host.h"
#include "host/refusal_line.h"
#include "host/signals.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "machine/program_runner.h"
#include "player/program.h"

namespace {

using namespace fliplay;
using namespace fliplay::host;

void Complain(const std::string& message) { std::fprintf(stderr, "fliplay: %s\n", message.c_str()); }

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
  const std::filesystem::path& animation = options.animation.hostPath;
  const OutputGuard guard = options.animation.pinned
                                ? OutputGuard(animation, options.animation.shortName, options.animation.device,
                                              options.animation.inode)
                                : OutputGuard(animation.empty() ? std::nullopt : std::optional(animation));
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
  if (!host.Prepare(error)) {
    host.Restore();
    Complain(error);
    return kExitHostFailure;
  }
  host.Attach(m);
  // While job control has the process stopped, the emulated PC is paused.
  SetStoppedClock(&m.Time());
  player::FliPlayer program;
  int status = 0;
  bool stoppedBySignal = false;
  try {
    host.Start(m.Now(), m.ClockTimeNow());
    machine::RunResult result = machine::RunProgram(m, program, options.commandTail);
    status = result.exitStatus;
    // An output failure found only now (a frame the workers could not write) fails the run
    // as one found at a Poll does, in the trace's exit too.
    if (!host.FinishRecording(m.ClockTimeNow())) status = kExitHostFailure;
    host.Finish(status, m.ClockTimeNow());
    if (!result.fault.empty()) Complain("internal fault: " + result.fault);
  } catch (const HostFailure& failure) {
    status = kExitHostFailure;
    host.Finish(status, m.ClockTimeNow());
    Complain(failure.message);
  } catch (const HostStop& stop) {
    status = 128 + stop.signal;
    stoppedBySignal = true;
    host.Finish(status, m.ClockTimeNow());
    SayStopped(stop);
  } catch (const OutputFailure&) {
    status = kExitHostFailure;
    host.Finish(status, m.ClockTimeNow());
  }
  SetStoppedClock(nullptr);
  m.SetHost(nullptr);
  // After the program's own message, the host's word on it: what happened and what to do.
  if (!stoppedBySignal) {
    const std::string line = RefusalLine(player::EndingMessage(host.ConsoleLastLine()), status, options);
    if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  }
  // An output that could not be written fails the run, whatever the program's own status.
  if (!host.OutputError().empty()) {
    Complain(host.OutputError());
    if (!stoppedBySignal) status = kExitHostFailure;
  }
  return status;
}
