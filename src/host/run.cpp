#include "host/run.h"

#include <exception>
#include <type_traits>

#include "host/frontends/front_end.h"
#include "host/outputs/output_guard.h"
#include "host/refusal_line.h"
#include "machine/dos.h"
#include "machine/program_runner.h"
#include "player/messages.h"
#include "player/program.h"

namespace fliplay::host {
namespace {

// The program runner catches std::exception as a fault of ours; the ends of a run pass it only
// because they are none.
template <typename... Stops>
constexpr bool NoneIsAStdException = (!std::is_base_of_v<std::exception, Stops> && ...);
static_assert(NoneIsAStdException<machine::ProgramTerminated, HostStop, HostFailure, OutputFailure, PageStop>);

}  // namespace

RunOutcome RunOnce(machine::Machine& m, PlayerHost& host, const HostOptions& options) {
  RunOutcome run;
  if (std::string error; !host.Prepare(error)) {
    host.Restore();
    run.exitStatus = kExitHostFailure;
    run.end = RunEnd::HostFailure;
    run.message = error;
    return run;
  }
  host.Attach(m);
  // While job control has the process stopped, the emulated PC is paused.
  SetStoppedClock(&m.Time());
  player::FliPlayer program;
  try {
    host.Start(m.Now(), m.ClockTimeNow());
    const machine::RunResult result = machine::RunProgram(m, program, options.commandTail);
    run.exitStatus = result.exitStatus;
    // An output failure found only now (a frame the workers could not write) fails the run as
    // one found at a Poll does, in the trace's exit too.
    if (!host.FinishRecording(m.ClockTimeNow())) {
      run.exitStatus = kExitHostFailure;
      run.end = RunEnd::OutputFailure;
    }
    host.Finish(run.exitStatus, m.ClockTimeNow());
    if (!result.fault.empty()) run.message = "internal fault: " + result.fault;
  } catch (const HostFailure& failure) {
    run.exitStatus = kExitHostFailure;
    run.end = RunEnd::HostFailure;
    host.Finish(run.exitStatus, m.ClockTimeNow());
    run.message = failure.message;
  } catch (const HostStop& stop) {
    run.exitStatus = 128 + stop.signal;
    run.end = RunEnd::Signal;
    run.stop = stop;
    host.Finish(run.exitStatus, m.ClockTimeNow());
    run.message = StopMessage(stop);
  } catch (const OutputFailure&) {
    run.exitStatus = kExitHostFailure;
    run.end = RunEnd::OutputFailure;
    host.Finish(run.exitStatus, m.ClockTimeNow());
  } catch (const PageStop&) {
    run.exitStatus = kExitStopped;
    run.end = RunEnd::PageStop;
  }
  SetStoppedClock(nullptr);
  m.SetHost(nullptr);
  // After the program's own message, the host's word on it: what happened and what to do.
  if (run.end != RunEnd::Signal && run.end != RunEnd::PageStop) {
    run.refusalLine = RefusalLine(player::EndingMessage(host.ConsoleLastLine()), run.exitStatus, options);
  }
  // An output that could not be written fails the run, whatever the program's own status; a
  // stop keeps its own.
  run.outputError = host.OutputError();
  if (!run.outputError.empty() && run.end != RunEnd::Signal && run.end != RunEnd::PageStop) {
    run.exitStatus = kExitHostFailure;
    if (run.end == RunEnd::ProgramEnd) run.end = RunEnd::OutputFailure;
  }
  return run;
}

}  // namespace fliplay::host
