#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/frontends/front_end.h"
#include "host/options.h"
#include "host/player_host.h"
#include "host/signals.h"
#include "machine/machine.h"
#include "machine/program_runner.h"
#include "player/program.h"

namespace {

using namespace fliplay;
using namespace fliplay::host;

void Complain(const std::string& message) { std::fprintf(stderr, "fliplay: %s\n", message.c_str()); }

}  // namespace

int main(int argc, char** argv) {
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
  const HostOptions& options = outcome.options;

  std::string error;
  std::unique_ptr<FrontEnd> frontEnd = ChooseFrontEnd(options, error);
  if (!frontEnd) {
    Complain(error);
    return kExitHostFailure;
  }

  InstallStopSignals();
  machine::Machine m(options.Settings());
  PlayerHost host(options, std::move(frontEnd), MakeMachineKeySink(m));
  if (!host.Prepare(error)) {
    Complain(error);
    return kExitHostFailure;
  }
  m.SetHost(&host);
  player::FliPlayer program;
  int status = 0;
  try {
    host.Start(m.Now(), m.ClockTimeNow());
    machine::RunResult result = machine::RunProgram(m, program, options.commandTail);
    status = result.exitStatus;
    host.Finish(status, m.ClockTimeNow());
    if (!result.fault.empty()) Complain("internal fault: " + result.fault);
  } catch (const HostFailure& failure) {
    status = kExitHostFailure;
    host.Finish(status, m.ClockTimeNow());
    Complain(failure.message);
  } catch (const HostStop& stop) {
    status = 128 + stop.signal;
    host.Finish(status, m.ClockTimeNow());
    Complain(std::string("stopped by signal ") + std::to_string(stop.signal) + " (" + strsignal(stop.signal) + ")");
  }
  m.SetHost(nullptr);
  if (!host.RecordError().empty()) {
    Complain("recording failed: " + host.RecordError());
    if (status == 0) status = kExitHostFailure;
  }
  return status;
}
