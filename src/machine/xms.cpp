#include "machine/xms.h"

#include <algorithm>
#include <cstring>

#include "machine/machine.h"

namespace fliplay::machine {
namespace {

// Offsets of the fields of the move record function 0Bh reads at DS:SI.
constexpr uint16_t kMoveLength = 0;
constexpr uint16_t kMoveSourceHandle = 4;
constexpr uint16_t kMoveSourceOffset = 6;
constexpr uint16_t kMoveDestHandle = 10;
constexpr uint16_t kMoveDestOffset = 12;

}  // namespace

Xms::Xms(Machine& m) : m_(m) {
  entry_ = m_.NewRomEntry();
  m_.InstallCode(entry_, [this](Regs& r) { Driver(r); });
  // The multiplex interrupt is hooked as a driver hooks it at load; what it does not answer
  // goes on down the chain (the BIOS's IRET).
  previousMultiplex_ = m_.Vector(board::kMultiplexVector);
  const FarPtr multiplex = m_.NewRomEntry();
  m_.InstallCode(multiplex, [this](Regs& r) { Multiplex(r); });
  m_.SetVector(board::kMultiplexVector, multiplex);
}

void Xms::Multiplex(Regs& r) {
  if (m_.Settings().xmsInstalled) {
    switch (r.ax) {
      case 0x4300:  // installation check
        r.SetAL(0x80);
        return;
      case 0x4310:  // entry point in ES:BX
        r.es = entry_.segment;
        r.bx = entry_.offset;
        return;
      default:
        break;
    }
  }
  m_.FarCall(previousMultiplex_, r);
}

std::vector<uint16_t> Xms::AllocatedHandles() const {
  std::vector<uint16_t> handles;
  for (const auto& [handle, block] : blocks_) handles.push_back(handle);
  return handles;
}

const std::vector<uint8_t>* Xms::Block(uint16_t handle) const {
  auto it = blocks_.find(handle);
  return it == blocks_.end() ? nullptr : &it->second;
}

uint32_t Xms::FreeKb() const {
  const uint32_t total = m_.Settings().xmsFreeKb;
  return total > allocatedKb_ ? total - allocatedKb_ : 0;
}

void Xms::Fail(Regs& r, XmsCode code) {
  r.ax = 0;
  r.SetBL(static_cast<uint8_t>(code));
}

void Xms::Driver(Regs& r) {
  const uint8_t function = r.AH();
  ++calls_;
  const auto fault = faults_.Call(function);
  lastCall_[function] = r;
  // A driver that is not installed cannot be found, but a program that calls its address
  // anyway is counted above and gets "not implemented".
  if (!m_.Settings().xmsInstalled) return Fail(r, XmsCode::NotImplemented);
  if (fault) {
    if (function == kMove) LogMove(r, *fault);
    r.ax = 0;
    r.SetBL(*fault);
    return;
  }
  switch (function) {
    case kQueryFree: return QueryFree(r);   // largest free block and total free, in KB
    case kAllocate: return Allocate(r);     // allocate DX KB, handle in DX
    case kFree: return Release(r);          // free the block of handle DX
    case kMove:                             // move as the record at DS:SI says
      Move(r);
      return LogMove(r, r.ax == 1 ? 0 : r.BL());
    default: return Fail(r, XmsCode::NotImplemented);
  }
}

void Xms::LogMove(const Regs& r, uint8_t error) {
  if (moves_.size() >= m_.Settings().history.xmsMoves) {
    ++movesNotKept_;
    return;
  }
  const Memory& mem = m_.Mem();
  const uint32_t record = FarPtr{r.si, r.ds}.Linear();
  moves_.push_back({mem.Read32(record + kMoveLength), mem.Read16(record + kMoveSourceHandle),
                    mem.Read32(record + kMoveSourceOffset), mem.Read16(record + kMoveDestHandle),
                    mem.Read32(record + kMoveDestOffset), error});
}

void Xms::QueryFree(Regs& r) {
  // Extended memory is kept as one contiguous pool, so the largest free block is all of it.
  const uint32_t free = FreeKb();
  if (free == 0) {
    Fail(r, XmsCode::OutOfMemory);
    r.dx = 0;
    return;
  }
  r.ax = static_cast<uint16_t>(std::min<uint32_t>(free, 0xFFFF));
  r.dx = r.ax;
  r.SetBL(0);
}

void Xms::Allocate(Regs& r) {
  const uint16_t kb = r.dx;
  if (kb > FreeKb()) return Fail(r, XmsCode::OutOfMemory);
  uint16_t handle = 1;
  while (handle <= kHandles && blocks_.contains(handle)) ++handle;
  if (handle > kHandles) return Fail(r, XmsCode::OutOfHandles);
  blocks_.emplace(handle, std::vector<uint8_t>(std::size_t{kb} * 1024, 0));
  allocatedKb_ += kb;
  r.ax = 1;
  r.dx = handle;
}

void Xms::Release(Regs& r) {
  auto it = blocks_.find(r.dx);
  if (it == blocks_.end()) return Fail(r, XmsCode::InvalidHandle);
  allocatedKb_ -= static_cast<uint32_t>(it->second.size() / 1024);
  blocks_.erase(it);
  r.ax = 1;
}

void Xms::Move(Regs& r) {
  Memory& mem = m_.Mem();
  const uint32_t record = FarPtr{r.si, r.ds}.Linear();
  const uint32_t length = mem.Read32(record + kMoveLength);

  // One end of a move: a block's bytes, or for handle 0 the first megabyte of the address
  // space, where the offset is a real-mode far address.
  struct End {
    uint8_t* base;
    uint64_t start;   // a place that identifies the byte in its space, for the overlap rule
    uint16_t handle;
  };
  // Resolves one end, or returns the error code. The bounds are checked in a form that cannot
  // overflow: the length is compared with what is left after the offset.
  auto resolve = [&](uint16_t handleField, uint16_t offsetField, XmsCode badHandle, XmsCode badOffset,
                     End& end) -> XmsCode {
    const uint16_t handle = mem.Read16(record + handleField);
    const uint32_t offset = mem.Read32(record + offsetField);
    uint8_t* space = nullptr;
    uint64_t size = 0;
    uint64_t at = 0;
    if (handle == 0) {
      space = mem.All().data();
      size = kMemoryBytes;
      // Segment * 16 + offset; FFFF:FFFF lies above the first megabyte and is refused.
      at = (uint64_t{offset >> 16} << 4) + (offset & 0xFFFF);
    } else {
      auto it = blocks_.find(handle);
      if (it == blocks_.end()) return badHandle;
      space = it->second.data();
      size = it->second.size();
      at = offset;
    }
    if (at > size) return badOffset;
    if (length > size - at) return XmsCode::InvalidLength;
    end = {space + at, at, handle};
    return {};
  };

  // The XMS specification requires an even length.
  if (length % 2 != 0) return Fail(r, XmsCode::InvalidLength);
  End source{};
  End dest{};
  if (XmsCode e = resolve(kMoveSourceHandle, kMoveSourceOffset, XmsCode::InvalidSourceHandle,
                          XmsCode::InvalidSourceOffset, source);
      e != XmsCode{}) {
    return Fail(r, e);
  }
  if (XmsCode e = resolve(kMoveDestHandle, kMoveDestOffset, XmsCode::InvalidDestHandle,
                          XmsCode::InvalidDestOffset, dest);
      e != XmsCode{}) {
    return Fail(r, e);
  }
  // Within one space, only a move whose source lies below its destination is guaranteed to
  // work when the two overlap; the other direction is refused.
  if (source.handle == dest.handle && source.start > dest.start && source.start - dest.start < length) {
    return Fail(r, XmsCode::InvalidOverlap);
  }
  if (length > 0) std::memmove(dest.base, source.base, length);
  m_.Spend(length / std::max<uint32_t>(1, m_.Settings().cost.bytesPerClock));
  r.ax = 1;
  r.SetBL(0);
}

}  // namespace fliplay::machine
