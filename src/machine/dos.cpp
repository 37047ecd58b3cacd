#include "machine/dos.h"

#include <algorithm>

#include "machine/keyboard.h"
#include "machine/machine.h"

namespace fliplay::machine {
namespace {

constexpr uint32_t PspLinear(uint16_t offset) { return FarPtr{offset, kPspSegment}.Linear(); }

// DOS's own Ctrl-C handler, which a program replaces: it ends the program.
constexpr FarPtr kDosCtrlCEntry{0x0100, 0x0070};
// DOS's own critical-error handler, which a program replaces. With no one at the console to
// answer "Abort, Retry, Fail?", it answers Fail.
constexpr FarPtr kDosCriticalErrorEntry{0x0110, 0x0070};

}  // namespace

Dos::Dos(Machine& m) : m_(m), files_(m) {
  FarPtr entry{0x0000, 0x0070};
  m_.InstallCode(entry, [this](Regs& r) { Service(r); });
  m_.SetVector(board::kDosVector, entry);
  m_.InstallCode(kDosCtrlCEntry, [this](Regs&) {
    EndProgram();
    throw ProgramTerminated{0};
  });
  m_.SetVector(board::kCtrlCVector, kDosCtrlCEntry);
  m_.InstallCode(kDosCriticalErrorEntry, [](Regs& r) { r.SetAL(3); });
  m_.SetVector(board::kCriticalErrorVector, kDosCriticalErrorEntry);
}

void Dos::LoadProgram(std::string_view commandTail) {
  Memory& mem = m_.Mem();
  mem.Fill(FarPtr{0, kPspSegment}, 0, 0x100);
  mem.Write16(PspLinear(0x00), 0x20CD);  // INT 20h
  // The top of the memory DOS gives the program: its heap ends there.
  const uint32_t top = std::min<uint32_t>(kHeapSegment + m_.Settings().heapFreeBytes / 16, kTopOfConventionalMemory);
  mem.Write16(PspLinear(0x02), static_cast<uint16_t>(top));
  mem.WriteFar(PspLinear(0x0A), m_.Vector(board::kTerminateVector));
  mem.WriteFar(PspLinear(0x0E), m_.Vector(board::kCtrlCVector));
  mem.WriteFar(PspLinear(0x12), m_.Vector(board::kCriticalErrorVector));
  const std::size_t length = std::min(commandTail.size(), kMaxCommandTail);
  mem.Write8(PspLinear(0x80), static_cast<uint8_t>(length));
  for (std::size_t i = 0; i < length; ++i) mem.Write8(PspLinear(static_cast<uint16_t>(0x81 + i)), static_cast<uint8_t>(commandTail[i]));
  mem.Write8(PspLinear(static_cast<uint16_t>(0x81 + length)), 0x0D);
  files_.StartProgram();
}

std::string Dos::CommandTail() const {
  const Memory& mem = m_.Mem();
  std::string tail;
  const uint8_t length = std::min<uint8_t>(mem.Read8(PspLinear(0x80)), kMaxCommandTail);
  for (uint16_t i = 0; i < length; ++i) tail.push_back(static_cast<char>(mem.Read8(PspLinear(static_cast<uint16_t>(0x81 + i)))));
  return tail;
}

void Dos::EndProgram() {
  const Memory& mem = m_.Mem();
  m_.SetVector(board::kTerminateVector, mem.ReadFar(PspLinear(0x0A)));
  m_.SetVector(board::kCtrlCVector, mem.ReadFar(PspLinear(0x0E)));
  m_.SetVector(board::kCriticalErrorVector, mem.ReadFar(PspLinear(0x12)));
  files_.CloseAllAtExit();
}

bool Dos::CtrlCPending() {
  auto key = m_.Kbd().PeekKeystroke();
  if (!key || (*key & 0xFF) != 0x03) return false;
  m_.Kbd().TakeKeystroke();
  return true;
}

void Dos::Service(Regs& r) {
  const uint8_t function = r.AH();
  // DOS looks for a Ctrl-C in the keyboard buffer on character I/O, and on every call with
  // BREAK=ON; it echoes ^C and calls interrupt 23h, whose handler may end the program.
  const bool characterIo = function >= 0x01 && function <= 0x0C;
  if (function != 0x4C && (characterIo || m_.Settings().dosBreakOn) && CtrlCPending()) {
    for (char c : std::string_view("^C\r\n")) m_.AppendStandardOutput(static_cast<uint8_t>(c));
    Regs regs;
    m_.Int(board::kCtrlCVector, regs);
  }
  switch (function) {
    case 0x02:  // character output to standard output
      m_.AppendStandardOutput(r.DL());
      r.SetAL(r.DL());
      break;
    case 0x25:  // set interrupt vector AL to DS:DX
      m_.SetVector(r.AL(), FarPtr{r.dx, r.ds});
      break;
    case 0x30:  // DOS version: 5.0
      r.ax = 0x0005;
      r.bx = 0;
      r.cx = 0;
      break;
    case 0x35:  // get interrupt vector AL into ES:BX
      r.bx = m_.Vector(r.AL()).offset;
      r.es = m_.Vector(r.AL()).segment;
      break;
    case 0x3D:  // open a file: DS:DX the name, AL the access mode
      files_.Open(r);
      break;
    case 0x3E:  // close a file handle
      files_.Close(r);
      break;
    case 0x3F:  // read from a file handle
      files_.Read(r);
      break;
    case 0x42:  // move a file handle's position
      files_.Seek(r);
      break;
    case 0x4C:  // terminate with the return code in AL
      EndProgram();
      throw ProgramTerminated{r.AL()};
    case 0x62:  // get the PSP segment
      r.bx = kPspSegment;
      break;
    default:
      r.ax = 0x0001;  // invalid function
      r.carry = true;
      break;
  }
}

}  // namespace fliplay::machine
