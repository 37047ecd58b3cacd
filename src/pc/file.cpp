#include "pc/file.h"

#include <algorithm>

#include "machine/cpu.h"
#include "pc/data_segment.h"
#include "pc/runtime.h"

namespace fliplay::pc {
namespace {

using machine::Regs;

// DOS's answer when the critical-error handler chose Fail.
constexpr uint16_t kFailOnInt24 = 0x53;
constexpr std::size_t kPathBufferBytes = 256;

void DosCall(Regs& r) { machine::cpu::Int(0x21, r); }

// A failed call as a run-time error code: a critical error is 150 plus its number, which the
// run-time's interrupt 24h handler recorded; anything else is DOS's own code.
uint8_t ErrorCode(const Regs& r) {
  if (r.ax == kFailOnInt24) return static_cast<uint8_t>(kCriticalErrorBase + Runtime.criticalError);
  return static_cast<uint8_t>(r.ax);
}

void Check(const Regs& r, pc::CodePlace where) {
  if (r.carry) RunError(ErrorCode(r), where);
}

uint16_t Read(File& file, machine::FarPtr dest, uint16_t count, pc::CodePlace where) {
  Regs r;
  r.SetAH(0x3F);
  r.bx = file.handle;
  r.cx = count;
  r.ds = dest.segment;
  r.dx = dest.offset;
  DosCall(r);
  Check(r, where);
  return r.ax;
}

}  // namespace

bool FileOpen(File& file, std::string_view name) {
  // The name goes to DOS as ASCIIZ in the data segment's path buffer.
  machine::Memory& mem = machine::cpu::Mem();
  const std::size_t length = std::min(name.size(), kPathBufferBytes - 1);
  for (std::size_t i = 0; i < length; ++i) {
    mem.Write8(data::kPathBuffer.Plus(static_cast<uint16_t>(i)), static_cast<uint8_t>(name[i]));
  }
  mem.Write8(data::kPathBuffer.Plus(static_cast<uint16_t>(length)), 0);
  Regs r;
  r.ax = 0x3D02;  // open, access mode 2: read/write
  r.ds = data::kPathBuffer.segment;
  r.dx = data::kPathBuffer.offset;
  DosCall(r);
  if (r.carry) return false;
  file.handle = r.ax;
  return true;
}

void FileBlockRead(File& file, machine::FarPtr dest, uint16_t count, pc::CodePlace where) {
  if (Read(file, dest, count, where) != count) RunError(kReadPastEnd, where);
}

uint16_t FileBlockReadUpTo(File& file, machine::FarPtr dest, uint16_t count, pc::CodePlace where) {
  return Read(file, dest, count, where);
}

void FileSeek(File& file, int32_t position, pc::CodePlace where) {
  Regs r;
  r.ax = 0x4200;  // from the start of the file
  r.bx = file.handle;
  r.cx = static_cast<uint16_t>(static_cast<uint32_t>(position) >> 16);
  r.dx = static_cast<uint16_t>(position);
  DosCall(r);
  Check(r, where);
}

void FileClose(File& file, pc::CodePlace where) {
  Regs r;
  r.SetAH(0x3E);
  r.bx = file.handle;
  DosCall(r);
  Check(r, where);
}

}  // namespace fliplay::pc
