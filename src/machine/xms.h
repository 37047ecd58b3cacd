#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "machine/fault_plan.h"
#include "machine/memory.h"
#include "machine/regs.h"

namespace fliplay::machine {

class Machine;

// Error codes an XMS driver returns in BL, as the XMS specification numbers them.
enum class XmsCode : uint8_t {
  NotImplemented = 0x80,
  OutOfMemory = 0xA0,          // all extended memory is allocated
  OutOfHandles = 0xA1,         // all handles are in use
  InvalidHandle = 0xA2,
  InvalidSourceHandle = 0xA3,
  InvalidSourceOffset = 0xA4,
  InvalidDestHandle = 0xA5,
  InvalidDestOffset = 0xA6,
  InvalidLength = 0xA7,
  InvalidOverlap = 0xA8,
};

// An XMS driver as a real-mode program sees it: found through the multiplex interrupt 2Fh
// (4300h: installed?, 4310h: entry point), then called far with the function in AH. It serves
// the functions a program needs to keep data in extended memory: 08h query free memory, 09h
// allocate, 0Ah free, 0Bh move. Extended memory belongs to the machine, not to a program: a
// block a program leaves allocated stays allocated after it ends.
class Xms {
 public:
  static constexpr uint8_t kQueryFree = 0x08;
  static constexpr uint8_t kAllocate = 0x09;
  static constexpr uint8_t kFree = 0x0A;
  static constexpr uint8_t kMove = 0x0B;
  // The number of handles a driver gives out (HIMEM.SYS's default /NUMHANDLES).
  static constexpr std::size_t kHandles = 32;

  explicit Xms(Machine& m);

  FarPtr Entry() const { return entry_; }

  // --- Observability --------------------------------------------------------------------------
  // Handles of the blocks allocated now, in ascending order.
  std::vector<uint16_t> AllocatedHandles() const;
  // A block's contents (nullptr for no such handle); its size is its KB times 1024.
  const std::vector<uint8_t>* Block(uint16_t handle) const;
  uint32_t FreeKb() const;
  // Calls made to the driver's entry, all functions together or one function.
  uint64_t Calls() const { return calls_; }
  uint64_t Calls(uint8_t function) const { return faults_.Calls(function); }
  // The register set of the most recent call to a function, as the program handed it over.
  const Regs& LastCall(uint8_t function) const { return lastCall_[function]; }
  // The moves asked for, as their records said, with the code each ended in (0 = made): the
  // first ones, up to the history limit, and the count of those after them.
  struct MoveRecord {
    uint32_t length;
    uint16_t sourceHandle;
    uint32_t sourceOffset;
    uint16_t destHandle;
    uint32_t destOffset;
    uint8_t error;
  };
  const std::vector<MoveRecord>& Moves() const { return moves_; }
  uint64_t MovesNotKept() const { return movesNotKept_; }

  // --- Fault injection ------------------------------------------------------------------------
  // Makes the `occurrence`th call (from 1, counted over the machine's life) of `function` fail
  // with `code`, doing nothing else.
  void FailCall(uint8_t function, uint64_t occurrence, uint8_t code) { faults_.Fail(function, occurrence, code); }

 private:
  void Multiplex(Regs& r);
  void Driver(Regs& r);
  void QueryFree(Regs& r);
  void Allocate(Regs& r);
  void Release(Regs& r);
  void Move(Regs& r);
  void LogMove(const Regs& r, uint8_t error);
  static void Fail(Regs& r, XmsCode code);

  Machine& m_;
  FarPtr entry_;
  FarPtr previousMultiplex_;
  std::map<uint16_t, std::vector<uint8_t>> blocks_;
  uint32_t allocatedKb_ = 0;
  uint64_t calls_ = 0;
  std::array<Regs, 256> lastCall_{};
  std::vector<MoveRecord> moves_;
  uint64_t movesNotKept_ = 0;
  FaultPlan<uint8_t, uint8_t> faults_;  // by function, the error code
};

}  // namespace fliplay::machine
