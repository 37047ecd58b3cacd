/*
 * Keeps each register as one 16-bit word and works out its byte halves on demand, so a write to
 * the whole word shows at once in both halves.
 */
#pragma once

#include <cstdint>

namespace fliplay::machine {

// The register set an interrupt service or a far call takes and returns.
struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t si = 0, di = 0, bp = 0;
  uint16_t ds = 0, es = 0;
  // The setters below leave both flags as they are; a flag changes only when it is assigned
  // itself.
  bool carry = false;
  bool zero = false;

  uint8_t AH() const { return static_cast<uint8_t>(ax >> 8); }
  // The narrowing cast drops the high byte: 0x1234 gives 0x34.
  uint8_t AL() const { return static_cast<uint8_t>(ax); }
  uint8_t BH() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t BL() const { return static_cast<uint8_t>(bx); }
  uint8_t CH() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t CL() const { return static_cast<uint8_t>(cx); }
  uint8_t DH() const { return static_cast<uint8_t>(dx >> 8); }
  uint8_t DL() const { return static_cast<uint8_t>(dx); }
  // The mask keeps the low byte and the shift puts v above it: with ax at 0x1234, SetAH(0x4C)
  // leaves 0x4C34.
  void SetAH(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void SetAL(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void SetBH(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
  void SetBL(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
  void SetCH(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
  void SetCL(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
  void SetDH(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
  void SetDL(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
};

}  // namespace fliplay::machine
