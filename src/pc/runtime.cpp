/*
 * Brings the program up and down over DOS interrupt 21h. Halt and RunError both record the exit
 * code and whether there is an error place, then go through Exit, which runs the exit procedures,
 * to Terminate, which prints the error line, restores the two vectors and ends the process.
 * StartRuntime must run before either, since Terminate writes back the vectors it saved. The
 * argument functions read the command tail from the PSP anew on each call.
 */
#include "pc/runtime.h"

#include <algorithm>
#include <cstdio>
#include <vector>
#include <string_view>

#include "machine/cpu.h"
#include "machine/dos_program.h"
#include "pc/code_segment.h"

namespace fliplay::pc {
namespace {

using machine::FarPtr;
using machine::Regs;

void DosCall(Regs& r) { machine::cpu::Int(0x21, r); }

void WriteStandardOutput(std::string_view text) {
  for (char c : text) {
    Regs r;
    r.SetAH(0x02);
    r.SetDL(static_cast<uint8_t>(c));
    DosCall(r);
  }
}

[[noreturn]] void Terminate() {
  if (Runtime.errorAddressSet) {
    char text[48];
    // The longest line is 33 characters, so it fits the buffer with its terminator.
    std::snprintf(text, sizeof text, "Runtime error %03u at %04X:%04X.\r\n", Runtime.ExitCode,
                  Runtime.errorAddress.segment, Runtime.errorAddress.offset);
    WriteStandardOutput(text);
  }
  SetIntVec(0x23, Runtime.savedCtrlCVector);
  SetIntVec(0x24, Runtime.savedCriticalErrorVector);
  Regs r;
  r.SetAH(0x4C);
  r.SetAL(Runtime.ExitCode);
  DosCall(r);
  // DOS does not come back from function 4Ch.
  throw machine::ProgramTerminated{Runtime.ExitCode};
}

[[noreturn]] void Exit() {
  // An exit procedure that ends the program itself goes on with the ones left.
  while (Runtime.exitProcCount > 0) {
    // The count drops before the call, so a procedure that calls Halt enters Exit again without
    // being run twice.
    ExitProc proc = Runtime.exitProcs[--Runtime.exitProcCount];
    proc();
  }
  Terminate();
}

}  // namespace

void StartRuntime() {
  Runtime.savedCtrlCVector = GetIntVec(0x23);
  machine::cpu::InstallProgramCode(code::kCtrlCHandler, [](Regs&) { Halt(255); });
  SetIntVec(0x23, code::kCtrlCHandler);

  Runtime.savedCriticalErrorVector = GetIntVec(0x24);
  machine::cpu::InstallProgramCode(code::kCriticalErrorHandler, [](Regs& r) {
    // DOS passes the critical error's number in the low byte of DI.
    Runtime.criticalError = static_cast<uint8_t>(r.di);
    r.SetAL(3);  // Fail: DOS returns error 53h from the call
  });
  SetIntVec(0x24, code::kCriticalErrorHandler);
}

void AddExitProc(ExitProc proc) {
  // The table has eight slots; a procedure added when it is full is dropped without a report.
  if (Runtime.exitProcCount < Runtime.exitProcs.size()) Runtime.exitProcs[Runtime.exitProcCount++] = proc;
}

void Halt(uint8_t code) {
  Runtime.ExitCode = code;
  // A Halt from an exit procedure during an error stop therefore replaces the code and suppresses
  // the error line.
  Runtime.errorAddressSet = false;
  Exit();
}

FarPtr ErrorPlace(const pc::CodePlace& where) {
  std::string_view file = where.file;
  // Only the base name is hashed, so the build directory does not change the number, and files
  // with the same name in different directories share it.
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  // FNV-1a of the file's name, folded to 16 bits.
  uint32_t hash = 2166136261u;
  for (char c : file) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return FarPtr{static_cast<uint16_t>(where.line), static_cast<uint16_t>(hash ^ (hash >> 16))};
}

void RunError(uint8_t code, pc::CodePlace where) {
  Runtime.ExitCode = code;
  Runtime.errorAddressSet = true;
  Runtime.errorAddress = ErrorPlace(where);
  Exit();
}

namespace {

std::vector<std::string> Arguments() {
  Regs r;
  r.SetAH(0x62);
  DosCall(r);
  const machine::Memory& mem = machine::cpu::Mem();
  // PSP offset 80h holds the tail's length and the text starts at 81h.
  const uint8_t length = std::min<uint8_t>(mem.Read8(FarPtr{0x80, r.bx}), machine::kMaxCommandTail);
  std::string tail;
  for (uint16_t i = 0; i < length; ++i) tail.push_back(static_cast<char>(mem.Read8(FarPtr{static_cast<uint16_t>(0x81 + i), r.bx})));
  std::vector<std::string> words;
  // The words are views into the local tail, so they are copied before it goes away.
  for (std::string_view word : CommandTailWords(tail)) words.emplace_back(word);
  return words;
}

}  // namespace

std::vector<std::string_view> CommandTailWords(std::string_view tail) {
  // Without the unsigned cast, bytes from 80h up would count as blanks where char is signed.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (true) {
    while (at < tail.size() && blank(tail[at])) ++at;
    // Checked after skipping blanks, so trailing blanks add no empty word: " a  b " gives "a" and
    // "b".
    if (at == tail.size()) return words;
    const std::size_t start = at;
    while (at < tail.size() && !blank(tail[at])) ++at;
    words.push_back(tail.substr(start, at - start));
  }
}

int ParamCount() { return static_cast<int>(Arguments().size()); }

std::string ParamStr(int index) {
  auto words = Arguments();
  // Indexes start at 1; 0 or one past the last word gives an empty string.
  return index >= 1 && index <= static_cast<int>(words.size()) ? words[index - 1] : std::string();
}

FarPtr GetIntVec(uint8_t vector) {
  Regs r;
  r.SetAH(0x35);
  r.SetAL(vector);
  DosCall(r);
  return {r.bx, r.es};
}

void SetIntVec(uint8_t vector, FarPtr handler) {
  Regs r;
  r.SetAH(0x25);
  r.SetAL(vector);
  r.ds = handler.segment;
  r.dx = handler.offset;
  DosCall(r);
}

}  // namespace fliplay::pc
