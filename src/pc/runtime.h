#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/memory.h"
#include "pc/code_place.h"
#include "pc/program_image.h"

// The program's run-time support: start and end of the program, its exit procedures, the
// run-time error stop, the arguments of its command tail and the vectors it takes over.
namespace fliplay::pc {

using ExitProc = void (*)();

// ExitCode keeps the run-time library's own name; the rest is its housekeeping, in our style.
struct RuntimeState {
  uint8_t ExitCode = 0;
  bool errorAddressSet = false;
  machine::FarPtr errorAddress;
  std::array<ExitProc, 8> exitProcs{};
  std::size_t exitProcCount = 0;
  machine::FarPtr savedCtrlCVector;
  machine::FarPtr savedCriticalErrorVector;
  // The number of the last critical error DOS reported through interrupt 24h; the file
  // routines turn the failed call into run-time error 150 + this.
  uint8_t criticalError = 0;
};
inline ImageVariable<RuntimeState> Runtime;

// Run-time error codes.
inline constexpr uint8_t kReadPastEnd = 100;
inline constexpr uint8_t kRangeError = 201;
inline constexpr uint8_t kOverflow = 215;
inline constexpr uint8_t kCriticalErrorBase = 150;

// Starts the run-time support: takes over DOS's Ctrl-C vector (23h), whose press then ends the
// program with exit code 255, and its critical-error vector (24h), whose handler records the
// error and answers Fail, so that the failed file operation reports it.
void StartRuntime();

// Adds a procedure to run on every way out; the last added runs first.
void AddExitProc(ExitProc proc);

// Ends the program: runs the exit procedures, gives back the vectors and terminates through DOS.
[[noreturn]] void Halt(uint8_t code);

// The run-time error stop. The place it reports ("at XXXX:YYYY") names the check that failed:
// a 16-bit number of the source file, then the line of the check. On DOS this is the code
// address of the failing call; here the program is native code, and a file and line tell one
// check from another just as well and stay the same from build to build.
[[noreturn]] void RunError(uint8_t code, pc::CodePlace where = pc::CodePlace::Current());

// The place of a check site as the stop writes it.
machine::FarPtr ErrorPlace(const pc::CodePlace& where);

// The words of a command tail: split at runs of characters 20h and below (blanks, tabs, control
// characters); there is no quoting. The host finds the program's arguments by it too.
std::vector<std::string_view> CommandTailWords(std::string_view tail);

// The words of the program's command tail.
int ParamCount();
std::string ParamStr(int index);

machine::FarPtr GetIntVec(uint8_t vector);
void SetIntVec(uint8_t vector, machine::FarPtr handler);

}  // namespace fliplay::pc
