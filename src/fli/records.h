#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/code_place.h"
// The records of an FLI file as the player reads them: field offsets, and the assembly of the
// multi-byte fields byte by byte in signed, overflow-checked arithmetic, which bounds their
// usable ranges (a FileSize of 2^31 or more, a FrameCount of 32768 or more overflow).
namespace fliplay::fli {

enum ChunkType : uint16_t {
  FLI_COLOR = 11,
  FLI_LC = 12,
  FLI_BLACK = 13,
  FLI_BRUN = 15,
  FLI_COPY = 16,
};

struct FliHeader {
  static constexpr std::size_t kBytes = 128;
  static constexpr std::size_t kFileSize = 0;     // 4 bytes
  static constexpr std::size_t kMagic = 4;        // 2 bytes: 11h, AFh
  static constexpr std::size_t kFrameCount = 6;   // 2 bytes
  static constexpr std::size_t kHeaderSpeed = 16; // 2 bytes
  static constexpr uint16_t kMagicValue = 0xAF11;
  // The mark an FLC file has in the same place (any size, 8-bit colours): the player refuses it,
  // and the host and the tools that tell such a file apart read it here.
  static constexpr uint16_t kFlcMagicValue = 0xAF12;
};

struct FrameHeader {
  static constexpr std::size_t kBytes = 16;
  static constexpr std::size_t kFrameSize = 0;   // 4 bytes, these 16 included
  static constexpr std::size_t kChunkCount = 6;  // 2 bytes
};

struct ChunkHeader {
  static constexpr std::size_t kBytes = 6;
  static constexpr std::size_t kChunkSize = 0;  // 4 bytes
  static constexpr std::size_t kChunkType = 4;  // 2 bytes
};

// A little-endian word, read as it stands (the header mark, the decoder's fields).
inline uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t DoubleWord(const uint8_t* p) { return Word(p) | (uint32_t{Word(p + 2)} << 16); }

// ((b3 * 256 + b2) * 256 + b1) * 256 + b0 in signed 32-bit arithmetic, overflow-checked.
int32_t AssembleInt32(const uint8_t* p, pc::CodePlace where = pc::CodePlace::Current());
// b1 * 256 + b0 in signed 16-bit arithmetic, overflow-checked.
int16_t AssembleInt16(const uint8_t* p, pc::CodePlace where = pc::CodePlace::Current());

}  // namespace fliplay::fli
