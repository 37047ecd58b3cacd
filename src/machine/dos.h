#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/dos_files.h"
#include "machine/dos_program.h"
#include "machine/memory.h"
#include "machine/memory_map.h"
#include "machine/regs.h"

namespace fliplay::machine {

class Machine;

// The DOS kernel as far as the program uses it: interrupt 21h, the PSP and command tail,
// termination, the Ctrl-C check.
class Dos {
 public:
  explicit Dos(Machine& m);

  // Builds the PSP of a freshly loaded program with this command tail.
  void LoadProgram(std::string_view commandTail);
  // Clean-up at program end: vectors 22h to 24h back from the PSP, handles closed, memory given
  // back. Extended memory is not DOS's and stays as the program left it.
  void EndProgram();

  std::string CommandTail() const;

  // The file services, with their observability and fault injection.
  DosFiles& Files() { return files_; }
  const DosFiles& Files() const { return files_; }

 private:
  void Service(Regs& r);
  bool CtrlCPending();

  Machine& m_;
  DosFiles files_;
};

}  // namespace fliplay::machine
