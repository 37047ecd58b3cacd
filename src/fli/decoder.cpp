#include "fli/decoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define FLIPLAY_MASKED_STORES 1
#endif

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
  // Whether a run's data may be read a few bytes past its end (see UncheckedReader).
  static constexpr bool kReadsAhead = false;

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

// The same reads without the check, for a stretch already known to lie inside the data. The
// stretch holds kPacketMaxBytes for every packet read from it, so the data of a short run can be
// read 4 or 32 bytes at a time: however short the run, those bytes are still inside the stretch.
class UncheckedReader {
 public:
  static constexpr bool kReadsAhead = true;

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
// packet; near the end of the data, a packet with this much left is read without a check per
// field.
constexpr std::size_t kPacketMaxBytes = 129;

// Fixed-size loads and stores, which the compiler turns into single moves.
template <class T>
[[gnu::always_inline]] inline T Get(const uint8_t* from) {
  T value;
  std::memcpy(&value, from, sizeof value);
  return value;
}
template <class T>
[[gnu::always_inline]] inline void Put(uint8_t* to, T value) {
  std::memcpy(to, &value, sizeof value);
}
template <std::size_t N>
[[gnu::always_inline]] inline void Move(uint8_t* to, const uint8_t* from) {
  std::memcpy(to, from, N);
}

// The screen window as runs of pixels are written into it, at 16-bit offsets.
//
// Most runs are a few bytes long, where a library call or a byte loop costs more than the bytes.
// A run is written with two stores of one fixed size, one at each end, which overlap in the
// middle: the bytes there are stored twice, and no byte outside the run is touched. Runs of up
// to 8 bytes are the most common by far, and their lengths follow no pattern that a branch
// predictor could learn, so they are written without a branch on the length: one byte at the
// start, two at the end and four at each end, and a piece that would be longer than the run is
// stored into a spill area of this object instead of the screen. The data never
// lies in the window (DecodeChunks sees to it), so a copy need not care which store goes first.
class Screen {
 public:
  explicit Screen(uint8_t* window) : window_(window) {}

  [[gnu::always_inline]] void Fill(uint16_t at, uint8_t value, std::size_t bytes) {
    if (bytes > kWindowBytes - at) [[unlikely]] return FillAcrossTheEnd(window_, at, value, bytes);
    FillInside(window_ + at, value, bytes);
  }

  // With `readAhead`, up to 4 bytes at `from` may be read whatever the run's length.
  template <bool readAhead>
  [[gnu::always_inline]] void Copy(uint16_t at, const uint8_t* from, std::size_t bytes) {
    if (bytes > kWindowBytes - at) [[unlikely]] return CopyAcrossTheEnd(window_, at, from, bytes);
    CopyInside<readAhead>(window_ + at, from, bytes);
  }

  uint8_t* At(uint16_t at) const { return window_ + at; }

  // The same for a run known to end inside the window.
  [[gnu::always_inline]] void FillInside(uint8_t* to, uint8_t value, std::size_t bytes) {
    const uint64_t eight = value * uint64_t{0x0101010101010101};
    if (bytes <= 8) [[likely]] {
      if (bytes == 0) return;
      const std::size_t two = (bytes - 2) & Mask(bytes >= 2), four = (bytes - 4) & Mask(bytes >= 4);
      *to = value;
      Put(OrSpill(bytes >= 2, to) + two, static_cast<uint16_t>(eight));
      uint8_t* fours = OrSpill(bytes >= 4, to);
      Put(fours, static_cast<uint32_t>(eight));
      Put(fours + four, static_cast<uint32_t>(eight));
    } else if (bytes <= 16) {
      Put(to, eight);
      Put(to + bytes - 8, eight);
    } else if (bytes <= 32) {
      const std::array<uint64_t, 2> sixteen{eight, eight};
      Put(to, sixteen);
      Put(to + bytes - 16, sixteen);
    } else {
      const std::array<uint64_t, 4> thirtyTwo{eight, eight, eight, eight};
      for (std::size_t i = 0; i + 32 < bytes; i += 32) Put(to + i, thirtyTwo);
      Put(to + bytes - 32, thirtyTwo);
    }
  }

  template <bool readAhead>
  [[gnu::always_inline]] void CopyInside(uint8_t* to, const uint8_t* from, std::size_t bytes) {
    if (bytes <= 8) [[likely]] {
      if (bytes == 0) return;
      if constexpr (readAhead) {
        const std::size_t two = (bytes - 2) & Mask(bytes >= 2), four = (bytes - 4) & Mask(bytes >= 4);
        const auto start = Get<uint32_t>(from);
        const auto endTwo = Get<uint16_t>(from + two);
        const auto endFour = Get<uint32_t>(from + four);
        *to = static_cast<uint8_t>(start);
        Put(OrSpill(bytes >= 2, to) + two, endTwo);
        uint8_t* fours = OrSpill(bytes >= 4, to);
        Put(fours, start);
        Put(fours + four, endFour);
      } else if (bytes >= 4) {
        Move<4>(to, from);
        Move<4>(to + bytes - 4, from + bytes - 4);
      } else {  // 1 to 3: the first, middle and last byte
        to[0] = from[0];
        to[bytes / 2] = from[bytes / 2];
        to[bytes - 1] = from[bytes - 1];
      }
    } else if (bytes <= 16) {
      Move<8>(to, from);
      Move<8>(to + bytes - 8, from + bytes - 8);
    } else if (bytes <= 32) {
      Move<16>(to, from);
      Move<16>(to + bytes - 16, from + bytes - 16);
    } else {
      for (std::size_t i = 0; i + 32 < bytes; i += 32) Move<32>(to + i, from + i);
      Move<32>(to + bytes - 32, from + bytes - 32);
    }
  }

 private:
  static std::uintptr_t Mask(bool keep) { return -static_cast<std::uintptr_t>(keep); }

  // `to` when `keep` holds, else the spill area; chosen by a mask, which compilers keep free of
  // branches where a conditional expression may become one.
  [[gnu::always_inline]] uint8_t* OrSpill(bool keep, uint8_t* to) {
    const auto screen = reinterpret_cast<std::uintptr_t>(to), spill = reinterpret_cast<std::uintptr_t>(spill_.data());
    return reinterpret_cast<uint8_t*>((screen & Mask(keep)) | (spill & ~Mask(keep)));
  }

  // A run that passes offset 65535 goes on at offset 0, byte by byte; runs are at most 128
  // bytes, so this is rare.
  [[gnu::noinline]] static void FillAcrossTheEnd(uint8_t* window, uint16_t at, uint8_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) window[(at + i) % kWindowBytes] = value;
  }
  [[gnu::noinline]] static void CopyAcrossTheEnd(uint8_t* window, uint16_t at, const uint8_t* from, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) window[(at + i) % kWindowBytes] = from[i];
  }

  uint8_t* window_;
  std::array<uint8_t, 4> spill_{};  // written, never read
};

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

// One packet of an FLI_LC line at offset x; returns the offset behind it.
template <class Reader>
[[gnu::always_inline]] inline uint16_t LcPacket(Reader& in, Screen& screen, uint16_t x) {
  const uint8_t* packet = in.Take(2);
  x = static_cast<uint16_t>(x + packet[0]);
  const auto size = static_cast<int8_t>(packet[1]);
  if (size < 0) {
    const auto bytes = static_cast<uint16_t>(-size);
    screen.Fill(x, in.Byte(), bytes);
    return static_cast<uint16_t>(x + bytes);
  }
  const auto bytes = static_cast<uint16_t>(size);
  screen.Copy<Reader::kReadsAhead>(x, in.Take(bytes), bytes);
  return static_cast<uint16_t>(x + bytes);
}

// One packet of an FLI_BRUN line at offset x; returns the offset behind it.
template <class Reader>
[[gnu::always_inline]] inline uint16_t BrunPacket(Reader& in, Screen& screen, uint16_t x) {
  const auto size = static_cast<int8_t>(in.Byte());
  if (size >= 0) {
    const auto bytes = static_cast<uint16_t>(size);
    screen.Fill(x, in.Byte(), bytes);
    return static_cast<uint16_t>(x + bytes);
  }
  const auto bytes = static_cast<uint16_t>(-size);
  screen.Copy<Reader::kReadsAhead>(x, in.Take(bytes), bytes);
  return static_cast<uint16_t>(x + bytes);
}

// The `packets` packets of a line starting at offset x, each read by `packet` with either
// reader. A line that cannot reach the end of the data is read without a check per packet; so
// is each packet of the other lines that cannot.
template <class ReadPacket>
[[gnu::always_inline]] inline void Line(ChunkReader& in, Screen& screen, uint16_t x, uint8_t packets, ReadPacket packet) {
  if (in.Left() >= packets * kPacketMaxBytes) [[likely]] {
    UncheckedReader fast(in.Here());
    for (uint8_t i = 0; i < packets; ++i) x = packet(fast, screen, x);
    in.Skip(fast.Consumed());
    return;
  }
  for (uint8_t i = 0; i < packets; ++i) {
    if (in.Left() >= kPacketMaxBytes) {
      UncheckedReader fast(in.Here());
      x = packet(fast, screen, x);
      in.Skip(fast.Consumed());
    } else {
      x = packet(in, screen, x);
    }
  }
}

// The furthest an FLI_LC packet moves along the window: a skip of 255 and a fill of 128.
constexpr std::size_t kLcPacketMaxAdvance = 255 + 128;

// The packets of an FLI_LC line at `to` whose data all lies inside the stretch at `p` and whose
// runs all end inside the window: no check at all. Returns the data behind the line.
[[gnu::always_inline]] inline const uint8_t* LcLineInside(const uint8_t* p, Screen& screen, uint8_t* to, unsigned packets) {
  for (; packets != 0; --packets) {
    const auto head = Get<uint16_t>(p);
    to += static_cast<uint8_t>(head);
    const auto size = static_cast<int8_t>(head >> 8);
    if (size < 0) {
      const auto bytes = static_cast<std::size_t>(-size);
      screen.FillInside(to, p[2], bytes);
      to += bytes;
      p += 3;
    } else {
      const auto bytes = static_cast<std::size_t>(size);
      screen.CopyInside<true>(to, p + 2, bytes);
      to += bytes;
      p += 2 + bytes;
    }
  }
  return p;
}

#ifdef FLIPLAY_MASKED_STORES
// The same on a processor with byte-masked stores: a fill or a copy of up to 32 bytes is one
// store of the run's bytes alone, without a branch on its kind or length. The stretch holds 32
// bytes behind a packet's header whatever the run's length.
[[gnu::target("avx2,avx512f,avx512bw,avx512vl,bmi2")]] const uint8_t* LcLineInsideMasked(const uint8_t* p, Screen& screen, uint8_t* to, unsigned packets) {
  for (; packets != 0; --packets) {
    const auto head = Get<uint16_t>(p);
    to += static_cast<uint8_t>(head);
    const auto size = static_cast<int8_t>(head >> 8);
    const bool fill = size < 0;
    const auto bytes = static_cast<unsigned>(fill ? -size : size);
    if (bytes <= 32) [[likely]] {
      const __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
      const __m256i run = _mm256_mask_blend_epi8(static_cast<__mmask32>(-static_cast<uint32_t>(fill)), data, _mm256_set1_epi8(static_cast<char>(p[2])));
      _mm256_mask_storeu_epi8(to, static_cast<__mmask32>(_bzhi_u32(~0u, bytes)), run);
      p += 2 + (fill ? 1 : bytes);
    } else if (fill) {
      screen.FillInside(to, p[2], bytes);
      p += 3;
    } else {
      screen.CopyInside<true>(to, p + 2, bytes);
      p += 2 + bytes;
    }
    to += bytes;
  }
  return p;
}

bool ProcessorHasMaskedStores() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
}
#else
bool ProcessorHasMaskedStores() { return false; }
const uint8_t* LcLineInsideMasked(const uint8_t* p, Screen& screen, uint8_t* to, unsigned packets) {
  return LcLineInside(p, screen, to, packets);
}
#endif

const bool kProcessorHasMaskedStores = ProcessorHasMaskedStores();

bool GenericAsked() {
  const char* setting = std::getenv("FLIPLAY_DECODER");
  return setting && std::string_view(setting) == "generic";
}

bool useMaskedStores = kProcessorHasMaskedStores && !GenericAsked();

void ApplyLc(ChunkReader& in, Screen& screen) {
  const uint8_t* head = in.Take(4);
  uint16_t lineStart = static_cast<uint16_t>(fli::Word(head) * uint32_t{kRowBytes});
  const uint16_t lines = fli::Word(head + 2);
  // Read once: the screen's stores could alias the flag for all the compiler knows.
  const bool masked = useMaskedStores;
  for (uint16_t line = 0; line < lines; ++line) {
    const uint8_t packets = in.Byte();
    if (lineStart + packets * kLcPacketMaxAdvance <= kWindowBytes && in.Left() >= packets * kPacketMaxBytes) [[likely]] {
      const uint8_t* at = in.Here();
      const uint8_t* behind = masked ? LcLineInsideMasked(at, screen, screen.At(lineStart), packets)
                                            : LcLineInside(at, screen, screen.At(lineStart), packets);
      in.Skip(static_cast<std::size_t>(behind - at));
      lineStart = static_cast<uint16_t>(lineStart + kRowBytes);
      continue;
    }
    Line(in, screen, lineStart, packets, [](auto& reader, Screen& to, uint16_t x) { return LcPacket(reader, to, x); });
    lineStart = static_cast<uint16_t>(lineStart + kRowBytes);
  }
}

void ApplyBrun(ChunkReader& in, Screen& screen) {
  uint16_t lineStart = 0;
  for (int line = 0; line < kPictureRows; ++line) {
    const uint8_t packets = in.Byte();
    Line(in, screen, lineStart, packets, [](auto& reader, Screen& to, uint16_t x) { return BrunPacket(reader, to, x); });
    lineStart = static_cast<uint16_t>(lineStart + kRowBytes);
  }
}

bool Overlap(const uint8_t* data, std::size_t bytes, const uint8_t* window) {
  const auto d = reinterpret_cast<std::uintptr_t>(data);
  const auto w = reinterpret_cast<std::uintptr_t>(window);
  return d < w + kWindowBytes && w < d + bytes;
}

}  // namespace

bool HasMaskedStores() { return kProcessorHasMaskedStores; }

StorePath CurrentStorePath() { return useMaskedStores ? StorePath::Masked : StorePath::Generic; }

void UseStorePath(StorePath path) {
  if (path == StorePath::Masked && !kProcessorHasMaskedStores) {
    throw std::invalid_argument("this processor has no byte-masked stores");
  }
  useMaskedStores = path == StorePath::Masked;
}

void ApplyChunks(std::span<const uint8_t> data, uint16_t chunkCount) {
  uint8_t* window = cpu::Mem().Segment(kScreenSegment);
  Screen screen(window);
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
          ApplyLc(in, screen);
          break;
        case FLI_BLACK:
          std::memset(window, 0, kPictureBytes);
          break;
        case FLI_BRUN:
          ApplyBrun(in, screen);
          break;
        case FLI_COPY:
          std::memcpy(window, in.Take(kPictureBytes), kPictureBytes);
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
  const uint8_t* segment = mem.Segment(data.segment);
  const uint8_t* bytes = segment ? segment + data.offset : nullptr;
  if (!segment || dataBytes > kWindowBytes - data.offset || Overlap(bytes, dataBytes, mem.Segment(kScreenSegment))) {
    // Data whose offset wraps within its segment, a segment near the top of memory, or data in
    // the screen window, which the frame's own runs would change under the decoder: one copy.
    static std::array<uint8_t, kWindowBytes> copy;
    mem.CopyOut(data, std::span(copy.data(), dataBytes));
    bytes = copy.data();
  }
  ApplyChunks(std::span(bytes, dataBytes), chunkCount);
  cpu::Sti();
}

}  // namespace fliplay::fli
