#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fliplay::machine {

// The real-mode address space: 1 MB, addresses wrap at 20 bits as with the A20 line off.
inline constexpr uint32_t kMemoryBytes = 1u << 20;
inline constexpr uint32_t kAddressMask = kMemoryBytes - 1;

struct FarPtr {
  uint16_t offset = 0;
  uint16_t segment = 0;

  constexpr uint32_t Linear() const { return ((uint32_t{segment} << 4) + offset) & kAddressMask; }
  constexpr FarPtr Plus(uint16_t bytes) const { return {static_cast<uint16_t>(offset + bytes), segment}; }
  friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

class Memory {
 public:
  Memory() : bytes_(kMemoryBytes, 0) {}

  uint8_t Read8(uint32_t linear) const { return bytes_[linear & kAddressMask]; }
  void Write8(uint32_t linear, uint8_t value) { bytes_[linear & kAddressMask] = value; }
  uint16_t Read16(uint32_t linear) const {
    return static_cast<uint16_t>(Read8(linear) | (Read8(linear + 1) << 8));
  }
  void Write16(uint32_t linear, uint16_t value) {
    Write8(linear, static_cast<uint8_t>(value));
    Write8(linear + 1, static_cast<uint8_t>(value >> 8));
  }
  uint32_t Read32(uint32_t linear) const { return Read16(linear) | (uint32_t{Read16(linear + 2)} << 16); }
  void Write32(uint32_t linear, uint32_t value) {
    Write16(linear, static_cast<uint16_t>(value));
    Write16(linear + 2, static_cast<uint16_t>(value >> 16));
  }
  FarPtr ReadFar(uint32_t linear) const { return {Read16(linear), Read16(linear + 2)}; }
  void WriteFar(uint32_t linear, FarPtr p) {
    Write16(linear, p.offset);
    Write16(linear + 2, p.segment);
  }

  uint8_t Read8(FarPtr p) const { return Read8(p.Linear()); }
  void Write8(FarPtr p, uint8_t v) { Write8(p.Linear(), v); }
  uint16_t Read16(FarPtr p) const { return Read16(p.Linear()); }
  void Write16(FarPtr p, uint16_t v) { Write16(p.Linear(), v); }

  // Block transfers between the address space and host buffers. The offset wraps inside the
  // segment, as a real-mode string instruction does, and the address wraps at 1 MB.
  void CopyOut(FarPtr from, std::span<uint8_t> to) const;
  void CopyIn(FarPtr to, std::span<const uint8_t> from);
  void Fill(FarPtr to, uint8_t value, std::size_t count);

  // Direct access to a segment's 64 KB for the hot paths (the frame decoder's screen window, the
  // XMS driver's moves). Returns nullptr when the segment runs past the top of memory, where
  // callers take the byte-wise path.
  uint8_t* Segment(uint16_t segment) {
    return (uint32_t{segment} << 4) + 0x10000 <= kMemoryBytes ? bytes_.data() + (uint32_t{segment} << 4)
                                                               : nullptr;
  }
  const uint8_t* Segment(uint16_t segment) const { return const_cast<Memory*>(this)->Segment(segment); }

  std::span<uint8_t> All() { return bytes_; }
  std::span<const uint8_t> All() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace fliplay::machine
