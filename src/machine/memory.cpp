/*
 * Copies or fills in one library call when the segment's 64 KB and the block both end without
 * wrapping, else byte by byte through FarPtr::Plus and the masked accessors.
 */
#include "machine/memory.h"

#include <cstring>

namespace fliplay::machine {

void Memory::CopyOut(FarPtr from, std::span<uint8_t> to) const {
  if (to.empty()) return;  // an empty span may have no storage, which memcpy must not be given
  // From offset FFF0h, 16 bytes still fit here; 17 take the loop, whose last byte comes from
  // offset 0000h.
  if (const uint8_t* seg = Segment(from.segment); seg && to.size() <= 0x10000u - from.offset) {
    std::memcpy(to.data(), seg + from.offset, to.size());
    return;
  }
  for (std::size_t i = 0; i < to.size(); ++i) to[i] = Read8(from.Plus(static_cast<uint16_t>(i)));
}

void Memory::CopyIn(FarPtr to, std::span<const uint8_t> from) {
  if (from.empty()) return;
  if (uint8_t* seg = Segment(to.segment); seg && from.size() <= 0x10000u - to.offset) {
    std::memcpy(seg + to.offset, from.data(), from.size());
    return;
  }
  // Past 65536 bytes the offsets repeat, so later bytes overwrite earlier ones.
  for (std::size_t i = 0; i < from.size(); ++i) Write8(to.Plus(static_cast<uint16_t>(i)), from[i]);
}

void Memory::Fill(FarPtr to, uint8_t value, std::size_t count) {
  // A zero count needs no early return: seg is real storage here.
  if (uint8_t* seg = Segment(to.segment); seg && count <= 0x10000u - to.offset) {
    std::memset(seg + to.offset, value, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) Write8(to.Plus(static_cast<uint16_t>(i)), value);
}

}  // namespace fliplay::machine
