/*
 * Runs the whole player, or a single function in its place, on a newly made machine. The machine
 * is returned with the result, so a test can inspect the state the run left behind.
 */
#include "program_harness.h"

#include "pc/console.h"
#include "pc/runtime.h"

namespace fliplay::testing {

void FunctionProgram::Main() {
  pc::StartRuntime();
  pc::StartConsole();
  body_();
  pc::Halt(0);
}

Run RunPlayer(const std::string& tail, machine::MachineSettings settings) {
  Run run{std::make_unique<machine::Machine>(std::move(settings)), {}};
  player::FliPlayer program;
  run.result = machine::RunProgram(*run.machine, program, tail);
  return run;
}

Run RunBody(std::function<void()> body, machine::MachineSettings settings,
            std::function<void(machine::Machine&)> beforeRun, const std::string& tail) {
  Run run{std::make_unique<machine::Machine>(std::move(settings)), {}};
  // An empty std::function would throw if called, hence the test.
  if (beforeRun) beforeRun(*run.machine);
  FunctionProgram program(std::move(body));
  run.result = machine::RunProgram(*run.machine, program, tail);
  return run;
}

}  // namespace fliplay::testing
