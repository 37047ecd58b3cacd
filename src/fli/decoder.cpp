#include "fli/decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fli/records.h"
#include "machine/cpu.h"

namespace fliplay::fli {
namespace {

namespace cpu = machine::cpu;

constexpr uint16_t kScreenSegment = 0xA000;
constexpr std::size_t kWindowBytes = 0x10000;
constexpr std::size_t kPictureBytes = 64000;
constexpr uint16_t kRowBytes = 320;
constexpr int kPictureRows = 200;
constexpr uint16_t kDacWriteIndexPort = 0x3C8;
constexpr uint16_t kDacDataPort = 0x3C9;

// Thrown by the reader when a payload claims more than the chunk data holds; caught once, in
// ApplyChunks, which drops the rest of the frame.
struct PastTheData {};

// A read position over the frame's chunk data. Each read takes a whole piece or nothing.
class ChunkReader {
 public:
  explicit ChunkReader(std::span<const uint8_t> data)
      : begin_(data.data()), p_(data.data()), end_(data.data() + data.size()) {}

  const uint8_t* Take(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(end_ - p_)) throw PastTheData{};
    const uint8_t* at = p_;
    p_ += bytes;
    return at;
  }
  uint8_t Byte() { return *Take(1); }
  uint16_t Word() { return fli::Word(Take(2)); }
  std::size_t Position() const { return static_cast<std::size_t>(p_ - begin_); }
  std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }
  const uint8_t* Here() const { return p_; }
  void Skip(std::size_t bytes) { p_ += bytes; }

 private:
  const uint8_t* begin_;
  const uint8_t* p_;
  const uint8_t* end_;
};

// The same reads without the check, for a stretch already known to lie inside the data.
class UncheckedReader {
 public:
  explicit UncheckedReader(const uint8_t* at) : start_(at), p_(at) {}
  const uint8_t* Take(std::size_t bytes) {
    const uint8_t* at = p_;
    p_ += bytes;
    return at;
  }
  uint8_t Byte() { return *p_++; }
  std::size_t Consumed() const { return static_cast<std::size_t>(p_ - start_); }

 private:
  const uint8_t* start_;
  const uint8_t* p_;
};

// The most a packet of a line can take from the data: FLI_LC's skip and size bytes and 127
// literal pixels, or FLI_BRUN's size byte and 128 literal pixels. A line of K packets never
// reads more than K times this, so a line with that much data left is read without a check per
// packet.
constexpr std::size_t kPacketMaxBytes = 129;

// Runs of pixels at a 16-bit offset of the window: a run that passes offset 65535 goes on at 0.
// Runs are at most 128 bytes, so they wrap at most once. The data may itself lie in the window,
// hence memmove.
//
// Most runs are a few bytes long, where a library call per run costs more than the bytes. A run
// that does not wrap (and, for a copy, whose data does not overlap it) is moved in fixed-size
// pieces the compiler turns into single loads and stores: the last piece ends at the run's end
// and may overlap the one before it, which stores the same bytes twice and never a byte outside.
template <std::size_t N>
[[gnu::always_inline]] inline void Piece(uint8_t* to, const uint8_t* from) {
  std::memcpy(to, from, N);
}

[[gnu::always_inline]] inline void CopyShort(uint8_t* to, const uint8_t* from, std::size_t bytes) {
  if (bytes >= 32) {
    for (std::size_t i = 0; i + 32 < bytes; i += 32) Piece<32>(to + i, from + i);
    Piece<32>(to + bytes - 32, from + bytes - 32);
  } else if (bytes >= 16) {
    Piece<16>(to, from);
    Piece<16>(to + bytes - 16, from + bytes - 16);
  } else if (bytes >= 8) {
    Piece<8>(to, from);
    Piece<8>(to + bytes - 8, from + bytes - 8);
  } else if (bytes >= 4) {
    Piece<4>(to, from);
    Piece<4>(to + bytes - 4, from + bytes - 4);
  } else if (bytes >= 2) {
    Piece<2>(to, from);
    Piece<2>(to + bytes - 2, from + bytes - 2);
  } else if (bytes == 1) {
    *to = *from;
  }
}

// The value in every byte of a 32-byte piece.
[[gnu::always_inline]] inline void FillShort(uint8_t* to, uint8_t value, std::size_t bytes) {
  std::array<uint8_t, 32> pattern;
  pattern.fill(value);
  if (bytes <= 32) {
    CopyShort(to, pattern.data(), bytes);
    return;
  }
  for (std::size_t i = 0; i + 32 < bytes; i += 32) Piece<32>(to + i, pattern.data());
  Piece<32>(to + bytes - 32, pattern.data());
}

bool Apart(const uint8_t* a, const uint8_t* b, std::size_t bytes) {
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  return x + bytes <= y || y + bytes <= x;
}

[[gnu::always_inline]] inline void FillRun(uint8_t* window, uint16_t at, uint8_t value, std::size_t bytes) {
  if (bytes <= kWindowBytes - at) {
    FillShort(window + at, value, bytes);
    return;
  }
  const std::size_t first = kWindowBytes - at;
  std::memset(window + at, value, first);
  std::memset(window, value, bytes - first);
}

[[gnu::always_inline]] inline void CopyRun(uint8_t* window, uint16_t at, const uint8_t* from, std::size_t bytes) {
  if (bytes <= kWindowBytes - at && Apart(window + at, from, bytes)) {
    CopyShort(window + at, from, bytes);
    return;
  }
  const std::size_t first = std::min(bytes, kWindowBytes - at);
  std::memmove(window + at, from, first);
  if (first < bytes) std::memmove(window, from + first, bytes - first);
}

void ApplyColor(ChunkReader& in) {
  const uint16_t packets = in.Word();
  uint8_t entry = 0;  // entry numbers wrap modulo 256
  for (uint16_t i = 0; i < packets; ++i) {
    const uint8_t* packet = in.Take(2);
    entry = static_cast<uint8_t>(entry + packet[0]);
    const std::size_t bytes = 3 * std::size_t{packet[1] == 0 ? 256u : packet[1]};
    const uint8_t* rgb = in.Take(bytes);
    cpu::Out(kDacWriteIndexPort, entry);
    cpu::OutBlock(kDacDataPort, rgb, bytes);
    entry = static_cast<uint8_t>(entry + packet[1]);
  }
}

template <class Reader>
[[gnu::always_inline]] inline void LcLine(Reader& in, uint8_t* window, uint16_t x, uint8_t packets) {
  for (uint8_t i = 0; i < packets; ++i) {
    const uint8_t* packet = in.Take(2);
    x = static_cast<uint16_t>(x + packet[0]);
    const auto size = static_cast<int8_t>(packet[1]);
    if (size < 0) {
      const auto bytes = static_cast<uint16_t>(-size);
      FillRun(window, x, in.Byte(), bytes);
      x = static_cast<uint16_t>(x + bytes);
    } else {
      const auto bytes = static_cast<uint16_t>(size);
      CopyRun(window, x, in.Take(bytes), bytes);
      x = static_cast<uint16_t>(x + bytes);
    }
  }
}

void ApplyLc(ChunkReader& in, uint8_t* window) {
  const uint8_t* head = in.Take(4);
  uint16_t lineStart = static_cast<uint16_t>(fli::Word(head) * uint32_t{kRowBytes});
  const uint16_t lines = fli::Word(head + 2);
  for (uint16_t line = 0; line < lines; ++line) {
    const uint8_t packets = in.Byte();
    if (in.Left() >= packets * kPacketMaxBytes) {
      UncheckedReader fast(in.Here());
      LcLine(fast, window, lineStart, packets);
      in.Skip(fast.Consumed());
    } else {
      LcLine(in, window, lineStart, packets);
    }
    lineStart = static_cast<uint16_t>(lineStart + kRowBytes);
  }
}

template <class Reader>
[[gnu::always_inline]] inline void BrunLine(Reader& in, uint8_t* window, uint16_t x, uint8_t packets) {
  for (uint8_t i = 0; i < packets; ++i) {
    const auto size = static_cast<int8_t>(in.Byte());
    if (size >= 0) {
      const auto bytes = static_cast<uint16_t>(size);
      FillRun(window, x, in.Byte(), bytes);
      x = static_cast<uint16_t>(x + bytes);
    } else {
      const auto bytes = static_cast<uint16_t>(-size);
      CopyRun(window, x, in.Take(bytes), bytes);
      x = static_cast<uint16_t>(x + bytes);
    }
  }
}

void ApplyBrun(ChunkReader& in, uint8_t* window) {
  uint16_t lineStart = 0;
  for (int line = 0; line < kPictureRows; ++line) {
    const uint8_t packets = in.Byte();
    if (in.Left() >= packets * kPacketMaxBytes) {
      UncheckedReader fast(in.Here());
      BrunLine(fast, window, lineStart, packets);
      in.Skip(fast.Consumed());
    } else {
      BrunLine(in, window, lineStart, packets);
    }
    lineStart = static_cast<uint16_t>(lineStart + kRowBytes);
  }
}

}  // namespace

void ApplyChunks(std::span<const uint8_t> data, uint16_t chunkCount) {
  uint8_t* window = cpu::Mem().Segment(kScreenSegment);
  ChunkReader in(data);
  try {
    for (uint16_t chunk = 0; chunk < chunkCount; ++chunk) {
      const std::size_t start = in.Position();
      const uint8_t* header = in.Take(ChunkHeader::kBytes);
      const uint32_t size = DoubleWord(header + ChunkHeader::kChunkSize);
      switch (Word(header + ChunkHeader::kChunkType)) {
        case FLI_COLOR:
          ApplyColor(in);
          break;
        case FLI_LC:
          ApplyLc(in, window);
          break;
        case FLI_BLACK:
          std::memset(window, 0, kPictureBytes);
          break;
        case FLI_BRUN:
          ApplyBrun(in, window);
          break;
        case FLI_COPY:
          std::memmove(window, in.Take(kPictureBytes), kPictureBytes);
          break;
        default:
          // No layout is known: the size field is all there is to go by.
          if (size < ChunkHeader::kBytes) return;
          in.Take(size - ChunkHeader::kBytes);
          continue;
      }
      // Authoring tools pad each chunk to an even length and count the pad byte in the size
      // field; read literally, that byte would start the next chunk header.
      const std::size_t payload = in.Position() - start - ChunkHeader::kBytes;
      if (payload % 2 == 1 && size == ChunkHeader::kBytes + payload + 1) in.Take(1);
    }
  } catch (const PastTheData&) {
    // The rest of the frame is dropped; what is applied stays.
  }
}

void DecodeChunks(machine::FarPtr data, uint16_t dataBytes, uint16_t chunkCount) {
  cpu::Cli();
  machine::Memory& mem = cpu::Mem();
  const uint8_t* bytes = nullptr;
  if (const uint8_t* segment = mem.Segment(data.segment); segment && dataBytes <= kWindowBytes - data.offset) {
    bytes = segment + data.offset;
  } else {
    // Data whose offset wraps within its segment, or a segment near the top of memory: one copy.
    static std::array<uint8_t, kWindowBytes> copy;
    mem.CopyOut(data, std::span(copy.data(), dataBytes));
    bytes = copy.data();
  }
  ApplyChunks(std::span(bytes, dataBytes), chunkCount);
  cpu::Sti();
}

}  // namespace fliplay::fli
