#include "flc_reader.h"

#include <algorithm>
#include <cstring>

namespace fliplay::tools {
namespace {

constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kChunkHeaderBytes = 6;
constexpr std::size_t kFrameHeaderBytes = 16;

// Thrown by the reader when a piece would pass the end of its bytes; turned into an FlcError that
// names the place by the code that knows it.
struct PastTheEnd {};

// A read position over one piece of the file (the header, a frame, a chunk's payload). Every
// read takes a whole piece or throws: this is the one place that checks.
class Bounded {
 public:
  explicit Bounded(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::span<const uint8_t> Take(std::size_t count) {
    if (count > bytes_.size() - position_) throw PastTheEnd{};
    const auto piece = bytes_.subspan(position_, count);
    position_ += count;
    return piece;
  }
  uint8_t Byte() { return Take(1)[0]; }
  uint16_t Word() {
    const auto p = Take(2);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  uint32_t DoubleWord() {
    const uint32_t low = Word();
    return low | (uint32_t{Word()} << 16);
  }
  std::size_t Left() const { return bytes_.size() - position_; }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t position_ = 0;
};

// A fault inside a chunk's payload, before the frame and chunk are named.
struct PayloadFault {
  std::string what;
};

// The picture a chunk draws on, with writes checked against its rows.
class Canvas {
 public:
  explicit Canvas(FlcPicture& p) : p_(p) {}
  int Width() const { return p_.width; }
  int Height() const { return p_.height; }
  uint8_t* Row(int64_t y, const char* what) {
    if (y < 0 || y >= p_.height) throw PayloadFault{std::string(what) + " " + std::to_string(y) + " is below the picture's " + std::to_string(p_.height) + " lines"};
    return p_.pixels.data() + std::size_t(y) * std::size_t(p_.width);
  }
  // The `count` pixels at column x of a row must lie inside it.
  void CheckRun(int64_t y, long x, long count) const {
    if (x + count > p_.width) {
      throw PayloadFault{"line " + std::to_string(y) + ": a packet ends at column " + std::to_string(x + count) +
                         ", past the picture's width " + std::to_string(p_.width)};
    }
  }

 private:
  FlcPicture& p_;
};

// Palette packets: skip, count (0 for 256), then count colours. A 64-level palette's components
// are kept as v x 4, which stays exact when brought back to 6 bits.
void ApplyColor(Bounded& in, FlcPicture& p, bool sixBit) {
  const uint16_t packets = in.Word();
  unsigned entry = 0;
  for (uint32_t i = 0; i < packets; ++i) {
    entry += in.Byte();
    const uint8_t countByte = in.Byte();
    const unsigned count = countByte == 0 ? 256 : countByte;
    const auto rgb = in.Take(3 * std::size_t{count});
    for (unsigned k = 0; k < count; ++k, ++entry) {
      Rgb8& e = p.palette[entry & 255];
      for (int c = 0; c < 3; ++c) e[c] = sixBit ? static_cast<uint8_t>((rgb[3 * k + c] & 0x3F) << 2) : rgb[3 * k + c];
    }
  }
}

// Word-oriented delta: a count of coded lines; before each line's packet count, words that skip
// lines (top bits 11) or set the line's last pixel (top bits 10); packets of a column skip in
// bytes and a count of words, literal when positive, one word repeated when negative.
void ApplySs2(Bounded& in, Canvas& canvas) {
  const uint16_t lines = in.Word();
  int64_t y = 0;
  for (uint32_t line = 0; line < lines; ++line) {
    uint16_t word = in.Word();
    for (;;) {
      if ((word & 0xC000) == 0xC000) {
        y += 0x10000 - word;  // a negative count: lines to skip
      } else if ((word & 0xC000) == 0x8000) {
        canvas.Row(y, "line")[canvas.Width() - 1] = static_cast<uint8_t>(word);
      } else if ((word & 0xC000) == 0x4000) {
        throw PayloadFault{"line " + std::to_string(y) + ": the word " + std::to_string(word) +
                           " has top bits 01, which have no meaning"};
      } else {
        break;
      }
      word = in.Word();
    }
    uint8_t* row = canvas.Row(y, "line");
    long x = 0;
    for (uint32_t i = 0; i < word; ++i) {
      x += in.Byte();
      const auto count = static_cast<int8_t>(in.Byte());
      if (count >= 0) {
        canvas.CheckRun(y, x, 2L * count);
        const auto words = in.Take(2 * std::size_t(count));
        std::memcpy(row + x, words.data(), words.size());
        x += 2L * count;
      } else {
        canvas.CheckRun(y, x, -2L * count);
        const auto pair = in.Take(2);
        for (int k = 0; k < -count; ++k, x += 2) {
          row[x] = pair[0];
          row[x + 1] = pair[1];
        }
      }
    }
    ++y;
  }
}

// Byte-oriented delta: lines to skip, a count of lines, each a packet count and packets of a
// column skip and a size, literal bytes when positive, one byte repeated when negative.
void ApplyLc(Bounded& in, Canvas& canvas) {
  const int first = in.Word();
  const uint16_t lines = in.Word();
  for (uint32_t line = 0; line < lines; ++line) {
    const int y = first + static_cast<int>(line);
    const uint8_t packets = in.Byte();
    uint8_t* row = packets > 0 ? canvas.Row(y, "line") : nullptr;
    long x = 0;
    for (uint32_t i = 0; i < packets; ++i) {
      x += in.Byte();
      const auto size = static_cast<int8_t>(in.Byte());
      if (size >= 0) {
        canvas.CheckRun(y, x, size);
        const auto bytes = in.Take(std::size_t(size));
        std::memcpy(row + x, bytes.data(), bytes.size());
        x += size;
      } else {
        canvas.CheckRun(y, x, -size);
        std::memset(row + x, in.Byte(), std::size_t(-size));
        x += -size;
      }
    }
  }
}

// Byte runs: every line, each with a packet count byte that is not needed (a line ends when
// its width is filled) and packets of a size, one byte repeated when positive, literal bytes
// when negative.
void ApplyBrun(Bounded& in, Canvas& canvas) {
  for (int y = 0; y < canvas.Height(); ++y) {
    uint8_t* row = canvas.Row(y, "line");
    in.Byte();  // the packet count
    long x = 0;
    while (x < canvas.Width()) {
      const auto size = static_cast<int8_t>(in.Byte());
      if (size >= 0) {
        canvas.CheckRun(y, x, size);
        std::memset(row + x, in.Byte(), std::size_t(size));
        x += size;
      } else {
        canvas.CheckRun(y, x, -size);
        const auto bytes = in.Take(std::size_t(-size));
        std::memcpy(row + x, bytes.data(), bytes.size());
        x += -size;
      }
    }
  }
}

void ApplyChunk(uint16_t type, Bounded& in, FlcPicture& p) {
  Canvas canvas(p);
  switch (type) {
    case kFlcColor256: return ApplyColor(in, p, false);
    case kFlcColor64: return ApplyColor(in, p, true);
    case kFlcSs2: return ApplySs2(in, canvas);
    case kFlcLc: return ApplyLc(in, canvas);
    case kFlcBlack: std::fill(p.pixels.begin(), p.pixels.end(), 0); return;
    case kFlcBrun: return ApplyBrun(in, canvas);
    case kFlcCopy: {
      const auto bytes = in.Take(p.pixels.size());
      std::copy(bytes.begin(), bytes.end(), p.pixels.begin());
      return;
    }
    default: return;  // the postage stamp, and types we do not know: passed over by their size
  }
}

std::string Hex(uint32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[v & 15]);
    v >>= 4;
  } while (v);
  return text + "h";
}

std::string FrameName(uint32_t index) { return "frame " + std::to_string(index); }

}  // namespace

FlcReader::FlcReader(std::span<const uint8_t> file) : file_(file) {
  if (file.size() < kHeaderBytes) {
    throw FlcError(std::to_string(file.size()) + " bytes, shorter than the 128-byte header");
  }
  Bounded in(file.first(kHeaderBytes));
  header_.size = in.DoubleWord();
  header_.mark = in.Word();
  header_.frames = in.Word();
  header_.width = in.Word();
  header_.height = in.Word();
  header_.depth = in.Word();
  header_.flags = in.Word();
  if (header_.mark == kFlcMark) {
    header_.speed = in.DoubleWord();
    header_.frame1Offset = static_cast<uint32_t>(file[80] | file[81] << 8 | file[82] << 16 | uint32_t{file[83]} << 24);
    header_.frame2Offset = static_cast<uint32_t>(file[84] | file[85] << 8 | file[86] << 16 | uint32_t{file[87]} << 24);
  } else if (header_.mark == kFliMark) {
    // An FLI's picture is 320 x 200 whatever its header says (the player draws it so), and its
    // speed is a word in 1/70 s.
    header_.speed = in.Word();
    header_.width = 320;
    header_.height = 200;
  } else {
    throw FlcError("the mark at bytes 4 and 5 is " + Hex(file[4]) + " " + Hex(file[5]) +
                   ", not 12h AFh (FLC) or 11h AFh (FLI)");
  }
  if (header_.IsFlc() && header_.depth != 8 && header_.depth != 0) {
    throw FlcError("the header's depth is " + std::to_string(header_.depth) + " bits a pixel; an FLC has 8");
  }
  if (header_.width == 0 || header_.height == 0) {
    throw FlcError("the header's picture is " + std::to_string(header_.width) + " x " + std::to_string(header_.height));
  }
  if (uint64_t{header_.width} * header_.height > kMaxPixels) {
    throw FlcError("the header's picture is " + std::to_string(header_.width) + " x " + std::to_string(header_.height) +
                   ", more than the " + std::to_string(kMaxPixels) + " pixels this reader takes");
  }
  picture_.width = header_.width;
  picture_.height = header_.height;
  picture_.pixels.assign(std::size_t{header_.width} * header_.height, 0);
  SkipOtherChunks();
}

uint32_t FlcReader::FramesExpected() const { return uint32_t{header_.frames} + 1; }

// Passes over the chunks between frames: the prefix chunk, and any other type, by their sizes.
void FlcReader::SkipOtherChunks() {
  while (file_.size() - position_ >= kChunkHeaderBytes) {
    Bounded in(file_.subspan(position_, kChunkHeaderBytes));
    const uint32_t size = in.DoubleWord();
    const uint16_t type = in.Word();
    if (type == kFrameChunkType) return;
    const std::string what = (type == kPrefixChunkType ? "the prefix chunk" : "a chunk of type " + Hex(type)) +
                             " at " + std::to_string(position_);
    if (size < kChunkHeaderBytes) throw FlcError(what + ": its size " + std::to_string(size) + " is below 6");
    if (size > file_.size() - position_) {
      throw FlcError(what + ": its size " + std::to_string(size) + " passes the end of the file");
    }
    if (type == kPrefixChunkType && prefix_.size == 0) prefix_ = {position_, size, type};
    position_ += size;
  }
}

bool FlcReader::HasNextFrame() const {
  return framesRead_ < FramesExpected() && file_.size() - position_ >= kChunkHeaderBytes;
}

FlcFrameInfo FlcReader::NextFrame() {
  FlcFrameInfo frame;
  frame.index = framesRead_ + 1;
  frame.ring = frame.index == FramesExpected();
  frame.offset = position_;
  const std::string name = FrameName(frame.index) + " at " + std::to_string(position_);
  if (file_.size() - position_ < kFrameHeaderBytes) {
    throw FlcError("the file ends inside " + name + "'s 16-byte header");
  }
  Bounded head(file_.subspan(position_, kFrameHeaderBytes));
  frame.size = head.DoubleWord();
  head.Word();  // the frame mark, F1FAh
  frame.chunkCount = head.Word();
  frame.delay = head.Word();
  if (frame.size < kFrameHeaderBytes) throw FlcError(name + ": its size " + std::to_string(frame.size) + " is below 16");
  if (frame.size > file_.size() - position_) {
    throw FlcError(name + ": its size " + std::to_string(frame.size) + " passes the end of the file at " +
                   std::to_string(file_.size()));
  }
  Bounded chunks(file_.subspan(position_ + kFrameHeaderBytes, frame.size - kFrameHeaderBytes));
  for (uint32_t c = 0; c < frame.chunkCount; ++c) {
    const std::string chunkName = name + ", chunk " + std::to_string(c + 1) + " of " + std::to_string(frame.chunkCount);
    if (chunks.Left() < kChunkHeaderBytes) throw FlcError(chunkName + ": its header passes the end of the frame");
    FlcChunkInfo info;
    info.offset = position_ + frame.size - chunks.Left();
    info.size = chunks.DoubleWord();
    info.type = chunks.Word();
    const char* typeName = FlcChunkName(info.type);
    const std::string label = chunkName + " (" + (typeName ? typeName : "type " + std::to_string(info.type)) + ")";
    if (info.size < kChunkHeaderBytes) throw FlcError(label + ": its size " + std::to_string(info.size) + " is below 6");
    if (info.size - kChunkHeaderBytes > chunks.Left()) {
      throw FlcError(label + ": its size " + std::to_string(info.size) + " passes the end of the frame");
    }
    Bounded payload(chunks.Take(info.size - kChunkHeaderBytes));
    try {
      ApplyChunk(info.type, payload, picture_);
    } catch (const PastTheEnd&) {
      throw FlcError(label + ": its payload runs past its size " + std::to_string(info.size));
    } catch (const PayloadFault& fault) {
      throw FlcError(label + ": " + fault.what);
    }
    frame.chunks.push_back(info);
  }
  position_ += frame.size;
  ++framesRead_;
  // After the ring frame nothing more is read: what follows is not the animation's.
  if (framesRead_ < FramesExpected()) SkipOtherChunks();
  return frame;
}

bool HasFlcMark(std::span<const uint8_t> head) {
  return head.size() >= 6 && head[4] == (kFlcMark & 0xFF) && head[5] == (kFlcMark >> 8);
}

const char* FlcChunkName(uint16_t type) {
  switch (type) {
    case kFlcColor256: return "FLI_COLOR256";
    case kFlcSs2: return "FLI_SS2";
    case kFlcColor64: return "FLI_COLOR";
    case kFlcLc: return "FLI_LC";
    case kFlcBlack: return "FLI_BLACK";
    case kFlcBrun: return "FLI_BRUN";
    case kFlcCopy: return "FLI_COPY";
    case kFlcPstamp: return "FLI_PSTAMP";
    default: return nullptr;
  }
}

}  // namespace fliplay::tools
