#pragma once

#include <functional>
#include <memory>
#include <string>

#include "machine/machine.h"
#include "machine/program_runner.h"
#include "player/program.h"

namespace fliplay::testing {

// A program made of a function, to run a piece of the program's code on a fresh machine with
// the run-time support and the console started as the player starts them.
class FunctionProgram final : public machine::Program {
 public:
  explicit FunctionProgram(std::function<void()> body) : body_(std::move(body)) {}
  void LoadImage() override { player_.LoadImage(); }
  void Main() override;

 private:
  std::function<void()> body_;
  player::FliPlayer player_;
};

// A fresh machine and the result of one run on it.
struct Run {
  std::unique_ptr<machine::Machine> machine;
  machine::RunResult result;
  machine::Machine& M() { return *machine; }
};

// Runs the whole player with this DOS command tail.
Run RunPlayer(const std::string& tail, machine::MachineSettings settings = {});
// Runs `body` as the program's main part, after the runtime and the console have started; a
// body that returns ends the program as the player's end does (Halt(0)).
Run RunBody(std::function<void()> body, machine::MachineSettings settings = {},
            std::function<void(machine::Machine&)> beforeRun = {}, const std::string& tail = "");

}  // namespace fliplay::testing
