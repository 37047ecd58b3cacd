#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "machine/host_link.h"

namespace fliplay::host {

using machine::kPictureHeight;
using machine::kPicturePixels;
using machine::kPictureWidth;

using Rgb = std::array<uint8_t, 3>;

// The mode 13h picture as the VGA shows it: one palette index per pixel, 320 per row, and the
// DAC's 256 entries of 6-bit red, green and blue.
struct Picture {
  std::span<const uint8_t, kPicturePixels> pixels;
  const machine::Palette& dac;
};

// A 6-bit DAC component widened to 8 bits with its top bits repeated below, so 0 stays 0 and
// 63 becomes 255.
constexpr uint8_t Widen6(uint8_t v) { return static_cast<uint8_t>(((v & 0x3F) << 2) | ((v & 0x3F) >> 4)); }

inline Rgb DacColour(const machine::Palette& dac, uint8_t index) {
  return {Widen6(dac[index][0]), Widen6(dac[index][1]), Widen6(dac[index][2])};
}

}  // namespace fliplay::host
