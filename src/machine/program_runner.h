#pragma once

#include <string>
#include <string_view>

#include "machine/machine.h"

namespace fliplay::machine {

// A program as DOS loads it: a fresh image (its module-level state as the executable file holds
// it) and an entry point.
class Program {
 public:
  virtual ~Program() = default;
  virtual void LoadImage() = 0;
  virtual void Main() = 0;
};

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
