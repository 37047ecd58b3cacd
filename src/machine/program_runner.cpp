#include "machine/program_runner.h"

#include <exception>
#include <stdexcept>

#include "machine/dos.h"

namespace fliplay::machine {

RunResult RunProgram(Machine& m, Program& program, std::string_view commandTail) {
  if (commandTail.size() > kMaxCommandTail) throw std::invalid_argument("command tail longer than DOS allows");
  CurrentMachineScope scope(m);
  m.DosServices().LoadProgram(commandTail);
  program.LoadImage();
  RunResult result;
  try {
    program.Main();
    // Running off the end of the program is the same as terminating with code 0.
    m.DosServices().EndProgram();
    result.exitStatus = 0;
  } catch (const ProgramTerminated& end) {
    result.exitStatus = end.code;
  } catch (const std::exception& e) {
    m.DosServices().EndProgram();
    result.exitStatus = 255;
    result.fault = e.what();
  }
  // Whatever way the program left, interrupts are enabled again for the next one.
  m.Sti();
  return result;
}

}  // namespace fliplay::machine
