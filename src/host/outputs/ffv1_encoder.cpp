#include "host/outputs/ffv1_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace fliplay::host {
namespace {

// --- The range coder, for the configuration record and the slice headers ---------------------

// The default state transition table of FFV1's range coder: the state after a 1.
constexpr std::array<uint8_t, 256> kOneState = {
    0,   0,   0,   0,   0,   0,   0,   0,   20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,
    34,  35,  36,  37,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,
    55,  56,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,
    75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  94,  95,
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 114, 115, 116,
    117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 133, 134, 135, 136, 137,
    138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 152, 153, 154, 155, 156, 157, 158,
    159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 171, 172, 173, 174, 175, 176, 177, 178, 179,
    180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 190, 191, 192, 194, 194, 195, 196, 197, 198, 199, 200,
    201, 202, 202, 204, 205, 206, 207, 208, 209, 209, 210, 211, 212, 213, 215, 215, 216, 217, 218, 219, 220, 220,
    222, 223, 224, 225, 226, 227, 227, 229, 229, 230, 231, 232, 234, 234, 235, 236, 237, 238, 239, 240, 241, 242,
    243, 244, 245, 246, 247, 248, 248, 0,   0,   0,   0,   0,   0,   0,
};

// The state after a 0 mirrors the one after a 1.
constexpr std::array<uint8_t, 256> ZeroStates() {
  std::array<uint8_t, 256> zero{};
  for (int i = 1; i < 256; ++i) zero[static_cast<std::size_t>(i)] = static_cast<uint8_t>(256 - kOneState[static_cast<std::size_t>(256 - i)]);
  return zero;
}
constexpr std::array<uint8_t, 256> kZeroState = ZeroStates();

constexpr int kContextSize = 32;  // the states of one range-coded scalar
using SymbolStates = std::array<uint8_t, kContextSize>;

constexpr SymbolStates FreshStates() {
  SymbolStates s{};
  s.fill(128);
  return s;
}

// Low is a window of 16 bits with a carry above it; the byte leaving the window waits (with
// any FFh bytes after it) until no carry can reach it.
class RangeEncoder {
 public:
  void Put(uint8_t& state, bool bit) {
    const uint32_t split = range_ * state >> 8;
    if (bit) {
      low_ += range_ - split;
      range_ = split;
      state = kOneState[state];
    } else {
      range_ -= split;
      state = kZeroState[state];
    }
    while (range_ < 0x100) {
      ShiftLow();
      range_ <<= 8;
    }
  }

  void PutSymbol(SymbolStates& states, int value, bool isSigned = false) {
    Put(states[0], value == 0);
    if (value == 0) return;
    const int a = value < 0 ? -value : value;
    int e = 0;
    while ((a >> (e + 1)) != 0) ++e;
    for (int i = 0; i < e; ++i) Put(states[static_cast<std::size_t>(1 + std::min(i, 9))], true);
    Put(states[static_cast<std::size_t>(1 + std::min(e, 9))], false);
    for (int i = e - 1; i >= 0; --i) Put(states[static_cast<std::size_t>(22 + std::min(i, 9))], ((a >> i) & 1) != 0);
    if (isSigned) Put(states[static_cast<std::size_t>(11 + std::min(e, 10))], value < 0);
  }

  // The bytes a reader consumes before it knows the last symbol: the window's two less the
  // one it reads ahead, plus one a shift.
  std::size_t ShiftedBytes() const { return shifts_; }

  // Ends the bytes so that whatever follows them is read without changing a symbol: the whole
  // window goes out.
  std::vector<uint8_t> Finish() {
    ShiftLow();
    ShiftLow();
    low_ = 0;
    ShiftLow();  // lets the last settled byte out; the zero it leaves behind is no byte of ours
    return std::move(out_);
  }

  // Ends the bytes one short of the window, for a reader that reads one byte ahead into what
  // follows: the value chosen has `next`, the byte that does follow, as its low byte.
  std::vector<uint8_t> FinishBefore(uint8_t next) {
    low_ += (next - low_) & 0xFF;  // still below low + range: range is at least 100h
    ShiftLow();
    low_ = 0;
    ShiftLow();
    return std::move(out_);
  }

 private:
  void ShiftLow() {
    ++shifts_;
    const uint32_t top = low_ >> 8;  // the byte leaving the window and the carry above it
    if (top != 0xFF) {
      const auto carry = static_cast<uint8_t>(top >> 8);
      if (haveCache_) out_.push_back(static_cast<uint8_t>(cache_ + carry));
      for (; pending_ > 0; --pending_) out_.push_back(static_cast<uint8_t>(0xFF + carry));
      cache_ = static_cast<uint8_t>(top);
      haveCache_ = true;
    } else {
      ++pending_;
    }
    low_ = (low_ & 0xFF) << 8;
  }

  uint32_t low_ = 0;
  uint32_t range_ = 0xFF00;
  uint8_t cache_ = 0;
  bool haveCache_ = false;
  std::size_t pending_ = 0;
  std::size_t shifts_ = 0;
  std::vector<uint8_t> out_;
};

// --- The samples' bits -------------------------------------------------------------------------

// Most significant bit first. The bits wait at the top of a 64-bit word, fewer than 8 of them
// between writes; every write stores the whole word and moves on by the bytes it completed, so
// the caller's buffer has 8 bytes to spare past any slice.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}

  // `bits` 1 to 32, `value` below 2^bits.
  void Put(uint32_t value, int bits) {
    count_ += bits;
    acc_ |= static_cast<uint64_t>(value) << (64 - count_);
    for (int i = 0; i < 8; ++i) out_[i] = static_cast<uint8_t>(acc_ >> (56 - 8 * i));
    const int bytes = count_ >> 3;
    out_ += bytes;
    acc_ <<= 8 * bytes;
    count_ &= 7;
  }

  // Pads with 0 bits to a whole byte; the end of the bytes written.
  uint8_t* Finish() {
    if (count_ != 0) Put(0, 8 - count_);
    return out_;
  }

 private:
  uint8_t* out_;
  uint64_t acc_ = 0;
  int count_ = 0;  // bits waiting
};

// --- Sample coding -------------------------------------------------------------------------------

// Samples after the colour transform have 9 bits; a difference is coded in 9 bits too.
constexpr int kSampleBits = 9;

constexpr int Fold(int difference) { return ((difference + 256) & 511) - 256; }

// The reversible colour transform: Y, then the blue and red differences from green, made
// positive.
constexpr std::array<int16_t, 3> ColourPlanes(int r, int g, int b) {
  return {static_cast<int16_t>(g + ((b - g + r - g) >> 2)), static_cast<int16_t>(b - g + 256),
          static_cast<int16_t>(r - g + 256)};
}

// The lengths of a run's parts: a run is whole blocks of 2^log2 samples, then the rest.
constexpr std::array<int, 41> kLog2Run = {0, 0,  0,  0,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,
                                          3, 3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  9,  10, 11,
                                          12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

// Each of the three differences around a sample (left - top-left, top-left - top, top -
// top-right) is quantised (Quantised below); the two further ones are not used. The tables'
// first half as lengths of equal values, as the configuration record gives them.
constexpr std::array<int, 5> kQuantRuns = {1, 2, 4, 14, 107};
constexpr int kQuantLevels = 2 * static_cast<int>(kQuantRuns.size()) - 1;
constexpr int kContextCount = (kQuantLevels * kQuantLevels * kQuantLevels + 1) / 2;

using VlcState = Ffv1Encoder::VlcState;

// What a context codes with is worked out when it learns, off the path from one sample of the
// context to the next: k, the least for which count << k reaches errorSum, moves a step now
// and then from where it was.
inline void Prepare(VlcState& s) {
  int k = s.k;
  while ((s.count << k) < s.errorSum) ++k;
  while (k > 0 && (s.count << (k - 1)) >= s.errorSum) --k;
  s.k = k;
  s.flip = -static_cast<int>(2 * s.drift < -s.count);  // codes -1 - v when the mean is below
}

constexpr VlcState FreshState() {
  VlcState s{0, 4, 0, 1, 0, 0};
  s.k = 2;  // count 1, errorSum 4
  return s;
}

// A difference with the context's mean taken out, as a Golomb-Rice code of the context's k;
// then the context learns from it.
inline void PutDifference(VlcState& s, int difference, BitWriter& bits) {
  const int k = s.k;
  const int v = Fold(difference - s.bias);
  const int coded = v ^ s.flip;
  const auto u = static_cast<uint32_t>((coded * 2) ^ (coded >> 31));  // 0, -1, 1, -2, ... as 0, 1, 2, 3, ...
  const uint32_t prefix = u >> k;
  if (prefix < 12) {
    // errorSum stays below 2^17 (128 differences of at most 256, twice), so k is at most 17
    // and the code fits one write.
    bits.Put((1u << k) | (u & ((1u << k) - 1)), static_cast<int>(prefix) + 1 + k);
  } else {
    bits.Put(0, 12);  // the escape: the value less 11 in full
    bits.Put(u - 11, kSampleBits);
  }

  s.errorSum += v < 0 ? -v : v;
  s.drift += v;
  if (s.count == 128) {
    s.count >>= 1;
    s.drift >>= 1;
    s.errorSum >>= 1;
  }
  ++s.count;
  if (s.drift <= -s.count) {
    s.bias = std::max(s.bias - 1, -128);
    s.drift = std::max(s.drift + s.count, -s.count + 1);
  } else if (s.drift > 0) {
    s.bias = std::min(s.bias + 1, 127);
    s.drift = std::min(s.drift - s.count, 0);
  }
  Prepare(s);
}

// The quantised difference of two samples, from their difference's low 8 bits: 0, +-1 (1-2),
// +-2 (3-6), +-3 (7-20) or +-4. As arithmetic rather than a table, so that a line's contexts
// are worked out many samples at once.
inline int16_t Quantised(int difference) {
  const auto low = static_cast<int16_t>(static_cast<int16_t>(difference * 256) >> 8);
  const auto size = static_cast<int16_t>(low < 0 ? -low : low);
  const auto level = static_cast<int16_t>((size > 0) + (size > 2) + (size > 6) + (size > 20));
  return static_cast<int16_t>(low < 0 ? -level : level);
}

// The context and the prediction error of each sample of a line, before any is coded: they
// depend on the samples only. `line` and `above` hold a border sample at [-1], above one at
// [width] too.
void ModelLine(const int16_t* line, const int16_t* above, int width, int16_t* __restrict contexts,
               int16_t* __restrict errors) {
  for (int x = 0; x < width; ++x) {
    const int16_t left = line[x - 1], top = above[x], topLeft = above[x - 1];
    contexts[x] = static_cast<int16_t>(Quantised(left - topLeft) + kQuantLevels * Quantised(topLeft - top) +
                                       kQuantLevels * kQuantLevels * Quantised(top - above[x + 1]));
    const auto gradient = static_cast<int16_t>(left + top - topLeft);
    const int16_t prediction = std::max(std::min(left, top), std::min(std::max(left, top), gradient));
    errors[x] = static_cast<int16_t>(((line[x] - prediction + 256) & 511) - 256);
  }
}

// The run to a line's end: its whole blocks, and a block the end cuts short.
inline void PutRunToLineEnd(int run, int& runIndex, BitWriter& bits) {
  while (run >= (1 << kLog2Run[static_cast<std::size_t>(runIndex)])) {
    bits.Put(1, 1);
    run -= 1 << kLog2Run[static_cast<std::size_t>(runIndex)];
    ++runIndex;
  }
  if (run > 0) bits.Put(1, 1);
}

// A line like the one above it: every sample is its own prediction, and where a run starts it
// goes to the line's end. Only the contexts before that are worked out.
void EncodeRepeatedLine(const int16_t* above, int width, VlcState* states, int& runIndex, BitWriter& bits) {
  for (int x = 0; x < width; ++x) {
    const int left = x == 0 ? above[0] : above[x - 1];  // the line's own sample, or its border
    const int context = Quantised(left - above[x - 1]) + kQuantLevels * Quantised(above[x - 1] - above[x]) +
                        kQuantLevels * kQuantLevels * Quantised(above[x] - above[x + 1]);
    if (context == 0) {
      PutRunToLineEnd(width - x, runIndex, bits);
      return;
    }
    PutDifference(states[context < 0 ? -context : context], 0, bits);
  }
}

// One line of one plane. Where the three differences around a sample are all 0 a run starts:
// the samples that equal their prediction are counted, not coded one by one.
void EncodeLine(const int16_t* contexts, const int16_t* errors, int width, VlcState* states, int& runIndex,
                BitWriter& bits) {
  int x = 0;
  while (x < width) {
    int context = contexts[x];
    if (context != 0) {
      const int sign = context >> 31;  // -1 when the context is negative: its mirror, the error flipped
      PutDifference(states[(context ^ sign) - sign], Fold((errors[x] ^ sign) - sign), bits);
      ++x;
      continue;
    }
    const int start = x;
    while (x < width && errors[x] == 0) ++x;
    int run = x - start;
    if (x == width) {
      PutRunToLineEnd(run, runIndex, bits);
      break;
    }
    while (run >= (1 << kLog2Run[static_cast<std::size_t>(runIndex)])) {
      bits.Put(1, 1);
      run -= 1 << kLog2Run[static_cast<std::size_t>(runIndex)];
      ++runIndex;
    }
    bits.Put(static_cast<uint32_t>(run), 1 + kLog2Run[static_cast<std::size_t>(runIndex)]);
    if (runIndex > 0) --runIndex;
    // The sample that ends the run; it is not 0, so the codes of the values above 0 move down one.
    context = contexts[x];
    const int sign = context >> 31;
    int difference = Fold((errors[x] ^ sign) - sign);
    if (difference > 0) --difference;
    PutDifference(states[(context ^ sign) - sign], difference, bits);
    ++x;
  }
}

// --- Checks ------------------------------------------------------------------------------------

// CRC-32 with the IEEE polynomial, most significant bit first, from 0 and not inverted.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Eight bytes a step: the tables of one byte followed by 0 to 7 zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  t[0] = kCrcTable;
  for (std::size_t n = 1; n < t.size(); ++n) {
    for (std::size_t i = 0; i < 256; ++i) t[n][i] = (t[n - 1][i] << 8) ^ kCrcTable[t[n - 1][i] >> 24];
  }
  return t;
}
constexpr CrcTables kCrcTables = MakeCrcTables();

uint32_t Crc(const uint8_t* data, std::size_t size) {
  uint32_t crc = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint32_t high = crc ^ (uint32_t{data[i]} << 24 | uint32_t{data[i + 1]} << 16 | uint32_t{data[i + 2]} << 8 | data[i + 3]);
    crc = kCrcTables[7][high >> 24] ^ kCrcTables[6][(high >> 16) & 255] ^ kCrcTables[5][(high >> 8) & 255] ^
          kCrcTables[4][high & 255] ^ kCrcTables[3][data[i + 4]] ^ kCrcTables[2][data[i + 5]] ^
          kCrcTables[1][data[i + 6]] ^ kCrcTables[0][data[i + 7]];
  }
  for (; i < size; ++i) crc = (crc << 8) ^ kCrcTable[(crc >> 24) ^ data[i]];
  return crc;
}

// Appending a CRC, most significant byte first, leaves the CRC of the whole 0.
void PutBigEndian(uint8_t* out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) *out++ = static_cast<uint8_t>(value >> (8 * i));
}

constexpr int kPlanes = 3;          // Y, Cb, Cr
constexpr int kFooterBytes = 8;     // slice size, error status, CRC
constexpr int kMaxSlicesPerSide = 16;

}  // namespace

Ffv1Encoder::Ffv1Encoder(const Options& options) : options_(options) {
  const Options& o = options_;
  if (o.width < 1 || o.width > kMaxSide || o.height < 1 || o.height > kMaxSide || o.horizontalSlices < 1 ||
      o.horizontalSlices > std::min(kMaxSlicesPerSide, o.width) || o.verticalSlices < 1 ||
      o.verticalSlices > std::min(kMaxSlicesPerSide, o.height) || o.aspectNum < 0 || o.aspectDen < 0) {
    throw std::invalid_argument("FFV1: picture or slices out of range");
  }
  for (int sy = 0; sy < o.verticalSlices; ++sy) {
    for (int sx = 0; sx < o.horizontalSlices; ++sx) {
      const int x0 = sx * o.width / o.horizontalSlices, x1 = (sx + 1) * o.width / o.horizontalSlices;
      const int y0 = sy * o.height / o.verticalSlices, y1 = (sy + 1) * o.height / o.verticalSlices;
      slices_.push_back({x0, y0, x1 - x0, y1 - y0, sx, sy});
    }
  }
  states_.resize(2 * static_cast<std::size_t>(kContextCount));
  lines_.resize(2 * kPlanes * (static_cast<std::size_t>(o.width) + 2));
  contexts_.resize(static_cast<std::size_t>(o.width));
  lastPicture_.resize(static_cast<std::size_t>(o.width) * static_cast<std::size_t>(o.height) * 3);
  errors_.resize(static_cast<std::size_t>(o.width));
  // The worst a sample can cost, a run's end and a long code, with room for each line's run
  // bits and each slice's header and footer.
  const std::size_t samples = static_cast<std::size_t>(o.width) * static_cast<std::size_t>(o.height) * kPlanes;
  buffer_.resize(samples * 7 + static_cast<std::size_t>(o.height) * kPlanes * 8 + slices_.size() * 64);

  RangeEncoder rc;
  SymbolStates s = FreshStates();
  rc.PutSymbol(s, 3);  // version
  rc.PutSymbol(s, 4);  // micro version: the first stable one
  rc.PutSymbol(s, 0);  // Golomb-Rice
  rc.PutSymbol(s, 1);  // RGB through the reversible colour transform
  rc.PutSymbol(s, 8);  // bits a sample
  rc.Put(s[0], true);  // chroma planes
  rc.PutSymbol(s, 0);  // no chroma subsampling across
  rc.PutSymbol(s, 0);  // nor down
  rc.Put(s[0], false);  // no alpha plane
  rc.PutSymbol(s, o.horizontalSlices - 1);
  rc.PutSymbol(s, o.verticalSlices - 1);
  rc.PutSymbol(s, 1);  // one set of quantisation tables
  for (int table = 0; table < 5; ++table) {
    SymbolStates t = FreshStates();
    if (table < 3) {
      for (int run : kQuantRuns) rc.PutSymbol(t, run - 1);
    } else {
      rc.PutSymbol(t, 127);  // all 0: the difference is not used
    }
  }
  rc.Put(s[0], false);  // initial states not coded: all 128
  rc.PutSymbol(s, 1);   // a CRC in every slice
  rc.PutSymbol(s, 1);   // key frames only
  configurationRecord_ = rc.Finish();
  const uint32_t crc = Crc(configurationRecord_.data(), configurationRecord_.size());
  configurationRecord_.resize(configurationRecord_.size() + 4);
  PutBigEndian(configurationRecord_.data() + configurationRecord_.size() - 4, crc, 4);
}

void Ffv1Encoder::Encode(const uint8_t* rgb, std::size_t strideBytes, std::vector<uint8_t>& packet) {
  if (lastIndexed_) lastSliceEnds_.clear();
  lastIndexed_ = false;
  EncodeFrame({rgb, strideBytes, false}, packet);
}

void Ffv1Encoder::Encode(const uint8_t* indices, std::size_t strideBytes, const Palette& palette,
                         std::vector<uint8_t>& packet) {
  if (!lastIndexed_ || palette != lastPalette_) lastSliceEnds_.clear();
  lastIndexed_ = true;
  lastPalette_ = palette;
  for (std::size_t i = 0; i < 256; ++i) palettePlanes_[i] = ColourPlanes(palette[i][0], palette[i][1], palette[i][2]);
  EncodeFrame({indices, strideBytes, true}, packet);
}

void Ffv1Encoder::EncodeFrame(const Pixels& pixels, std::vector<uint8_t>& packet) {
  // A slice whose pixels are the frame before's codes to the same bytes: those are copied.
  const std::size_t pixelBytes = pixels.indexed ? 1 : 3;
  std::vector<std::size_t> ends(slices_.size());
  std::size_t size = 0;
  for (std::size_t i = 0; i < slices_.size(); ++i) {
    const Slice& slice = slices_[i];
    const std::size_t rowBytes = static_cast<std::size_t>(slice.width) * pixelBytes;
    bool same = !lastSliceEnds_.empty();
    for (int y = slice.y; y < slice.y + slice.height; ++y) {
      const uint8_t* row = pixels.Row(slice.x, y);
      uint8_t* last = lastPicture_.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(options_.width) +
                                             static_cast<std::size_t>(slice.x)) * pixelBytes;
      if (same && std::memcmp(row, last, rowBytes) == 0) continue;
      same = false;
      std::memcpy(last, row, rowBytes);
    }
    if (same) {
      const std::size_t from = i == 0 ? 0 : lastSliceEnds_[i - 1];
      std::copy(lastPacket_.begin() + static_cast<std::ptrdiff_t>(from),
                lastPacket_.begin() + static_cast<std::ptrdiff_t>(lastSliceEnds_[i]), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
      size += lastSliceEnds_[i] - from;
    } else {
      size = EncodeSlice(slice, pixels, i == 0, size);
    }
    ends[i] = size;
  }
  packet.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
  lastPacket_ = packet;
  lastSliceEnds_ = std::move(ends);
}

std::size_t Ffv1Encoder::EncodeSlice(const Slice& slice, const Pixels& pixels, bool first, std::size_t at) {
  RangeEncoder rc;
  if (first) {
    uint8_t keyState = 128;
    rc.Put(keyState, true);  // the frame's key frame flag opens its first slice
  }
  SymbolStates s = FreshStates();
  rc.PutSymbol(s, slice.rasterX);
  rc.PutSymbol(s, slice.rasterY);
  rc.PutSymbol(s, 0);  // one raster cell wide
  rc.PutSymbol(s, 0);  // and high
  rc.PutSymbol(s, 0);  // the luma's quantisation tables
  rc.PutSymbol(s, 0);  // the chroma's
  rc.PutSymbol(s, 3);  // progressive
  rc.PutSymbol(s, options_.aspectNum);
  rc.PutSymbol(s, options_.aspectDen);
  // Golomb-Rice codes follow the header; a reader finds where by reading one symbol more, of
  // state 129, which takes it one byte past the header's end.
  uint8_t sentinel = 129;
  rc.Put(sentinel, false);
  const std::size_t headerBytes = rc.ShiftedBytes() + 1;

  for (VlcState& state : states_) state = FreshState();
  int runIndex = 0;  // one for the slice's planes together
  const std::size_t stride = static_cast<std::size_t>(slice.width) + 2;
  int16_t* rows[kPlanes][2];
  for (int p = 0; p < kPlanes; ++p) {
    rows[p][0] = lines_.data() + (2 * static_cast<std::size_t>(p)) * stride + 1;
    rows[p][1] = rows[p][0] + stride;
    std::fill(rows[p][0] - 1, rows[p][0] - 1 + 2 * stride, 0);  // above the slice: 0
  }
  VlcState* lumaStates = states_.data();
  VlcState* chromaStates = states_.data() + kContextCount;

  const std::size_t rowBytes = static_cast<std::size_t>(slice.width) * (pixels.indexed ? 1 : 3);
  BitWriter bits(buffer_.data() + at + headerBytes);
  for (int y = 0; y < slice.height; ++y) {
    const uint8_t* in = pixels.Row(slice.x, slice.y + y);
    const bool repeated = y > 0 && std::memcmp(in, in - pixels.strideBytes, rowBytes) == 0;
    int16_t* luma = rows[0][1];
    int16_t* blue = rows[1][1];
    int16_t* red = rows[2][1];
    if (repeated) {
      for (int p = 0; p < kPlanes; ++p) std::copy(rows[p][0], rows[p][0] + slice.width, rows[p][1]);
    } else if (pixels.indexed) {
      for (int x = 0; x < slice.width; ++x) {
        const std::array<int16_t, 3>& planes = palettePlanes_[in[x]];
        luma[x] = planes[0], blue[x] = planes[1], red[x] = planes[2];
      }
    } else {
      for (int x = 0; x < slice.width; ++x, in += 3) {
        const std::array<int16_t, 3> planes = ColourPlanes(in[0], in[1], in[2]);
        luma[x] = planes[0], blue[x] = planes[1], red[x] = planes[2];
      }
    }
    for (int p = 0; p < kPlanes; ++p) {
      int16_t* line = rows[p][1];
      int16_t* above = rows[p][0];
      VlcState* states = p == 0 ? lumaStates : chromaStates;
      // Left of a line is the first sample of the line above; right of the line above, its last.
      line[-1] = above[0];
      above[slice.width] = above[slice.width - 1];
      if (repeated) {
        EncodeRepeatedLine(above, slice.width, states, runIndex, bits);
      } else {
        ModelLine(line, above, slice.width, contexts_.data(), errors_.data());
        EncodeLine(contexts_.data(), errors_.data(), slice.width, states, runIndex, bits);
      }
      std::swap(rows[p][0], rows[p][1]);
    }
  }
  uint8_t* end = bits.Finish();

  // Every line codes at least a bit, so a byte of codes follows the header.
  uint8_t* start = buffer_.data() + at;
  const std::vector<uint8_t> header = rc.FinishBefore(start[headerBytes]);
  std::copy(header.begin(), header.end(), start);
  const auto sliceBytes = static_cast<std::size_t>(end - start);
  PutBigEndian(end, static_cast<uint32_t>(sliceBytes), 3);
  end[3] = 0;  // no error
  PutBigEndian(end + 4, Crc(start, sliceBytes + 4), 4);
  return at + sliceBytes + kFooterBytes;
}

}  // namespace fliplay::host
