#pragma once

#include <string>
#include <string_view>

#include "machine/machine.h"
#include "machine/program.h"

namespace fliplay::machine {

struct RunResult {
  int exitStatus = 0;
  // Set when the program ended in a way no DOS program can: a fault of ours, not of the
  // program's input. Empty on every real way out.
  std::string fault;
};

// Loads a fresh image of the program, runs it with this command tail (at most kMaxCommandTail
// characters) until it ends, does DOS's clean-up and returns its exit status.
RunResult RunProgram(Machine& m, Program& program, std::string_view commandTail);

}  // namespace fliplay::machine
