#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "machine/memory_map.h"

namespace fliplay::machine {

class HostFiles;

enum class ClockKind { Virtual, Real };

// What each operation costs in PIT input clocks (838 ns each) when time is virtual. Memory
// accesses are free; everything that crosses the bus or enters firmware is charged, so that a
// program's emulated time grows with the work it does. The BIOS's own interrupt handlers (timer
// and keyboard) cost nothing.
//
// A busy wait on the timer is charged by what it can see rather than by its instructions: a
// counter latch command with no other work since the previous one (reads of ports 40h-43h and
// interrupt 1Ah are not work) lets time pass until the latched high byte of the count, or the
// tick count, next changes (see Pit). With the timer in mode 2 and reload 65536 the high byte
// moves every 256 input clocks, so each further poll of the fine clock costs one of its units
// and a loop that polls until a deadline `Speed` units ahead ends at that deadline (or one unit
// after it, when the deadline is a tick's first unit: that reading shows fraction 0 only with
// the old tick count, the last 256 clocks of the period), after about `Speed` polls: a thousand
// frames at 650 units are some 650,000 polls, a fraction of a second of host time.
struct CostModel {
  uint32_t portAccess = 1;        // one ISA bus cycle
  uint32_t interruptCall = 4;     // an INT with its IRET, or a far call and its return
  uint32_t bytesPerClock = 16;    // block moves of the DOS file reads and the XMS driver
};

// What the machine keeps for tests to read after a run. Each log keeps its first entries, up to
// its limit, and counts the rest, so memory stays the same however many frames a run plays.
struct HistoryLimits {
  std::size_t xmsMoves = 4096;               // Xms::Moves
  std::size_t standardOutputBytes = 65536;   // Machine::StandardOutputText
};

struct MachineSettings {
  ClockKind clock = ClockKind::Virtual;
  CostModel cost;

  // Video adapter.
  bool adapterReportsMode13h = true;
  bool adapterHasFunction1Bh = true;

  // XMS driver: installed or not, and the free extended memory in KB.
  bool xmsInstalled = true;
  uint16_t xmsFreeKb = 65535;

  // The program's heap: free conventional memory above the program's stack, up to the 640 KB
  // line. By default all of it: with DOS and this program loaded, 475 KB.
  uint32_t heapFreeBytes = uint32_t{kTopOfConventionalMemory - kHeapSegment} * 16;

  // BIOS ticks since midnight at power-on, and the byte the keyboard controller shows on port
  // 60h (the release of the Enter key that started the program).
  uint32_t startTicks = 0;
  uint8_t initialScanCode = 0x9C;

  // DOS checks for Ctrl-C on every call (BREAK=ON) rather than only on character I/O.
  bool dosBreakOn = false;

  // The files DOS serves; none given means the host's real file system. A test may keep its
  // own reference to look at them after a run.
  std::shared_ptr<HostFiles> hostFiles;
  // The host folder that is DOS's current directory on the current drive; empty means the
  // host files' working directory.
  std::filesystem::path currentDirectory;

  HistoryLimits history;
};

}  // namespace fliplay::machine
