#include "host/outputs/gif_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace fliplay::host {
namespace {

constexpr uint32_t kClearCode = 256;
constexpr uint32_t kEndCode = 257;
constexpr uint32_t kFirstFreeCode = 258;
constexpr uint32_t kCodeLimit = 4096;  // 12-bit codes
constexpr int kFirstCodeBits = 9;
constexpr int kSlotBits = 16;  // 65536 slots for up to 3838 strings: few collide
constexpr uint32_t kSlotMask = (uint32_t{1} << kSlotBits) - 1;

constexpr std::size_t kSubBlockBytes = 255;
constexpr std::size_t kTableBytes = 256 * 3;
// A frame's blocks: graphic control extension (8), image descriptor (10), a colour table, the
// LZW code size, the data in sub-blocks with their counts, the terminator.
constexpr std::size_t MaxFrameBytes() {
  const std::size_t data = GifLzw::MaxBytes(kPicturePixels);
  return 8 + 10 + kTableBytes + 1 + data + data / kSubBlockBytes + 1 + 1;
}

void Put16(uint8_t*& out, uint32_t v) {
  *out++ = static_cast<uint8_t>(v);
  *out++ = static_cast<uint8_t>(v >> 8);
}

void PutTable(uint8_t*& out, const std::array<Rgb, 256>& colours) {
  for (const Rgb& c : colours) out = std::copy(c.begin(), c.end(), out);
}

// The rectangle to draw: a frame over the one before draws only what changed.
struct Rectangle {
  int left = 0, top = 0, width = kPictureWidth, height = kPictureHeight;
};

// The smallest rectangle holding every pixel whose palette index differs from the frame
// before; one pixel, unchanged, when none does (an image has at least one).
Rectangle Changed(const uint8_t* now, const uint8_t* before) {
  auto row = [](const uint8_t* p, int y) { return p + static_cast<std::size_t>(y) * kPictureWidth; };
  int top = 0;
  while (top < kPictureHeight && std::memcmp(row(now, top), row(before, top), kPictureWidth) == 0) ++top;
  if (top == kPictureHeight) return {0, 0, 1, 1};
  int bottom = kPictureHeight - 1;
  while (std::memcmp(row(now, bottom), row(before, bottom), kPictureWidth) == 0) --bottom;
  int left = kPictureWidth, right = -1;
  for (int y = top; y <= bottom; ++y) {
    const uint8_t* a = row(now, y);
    const uint8_t* b = row(before, y);
    int x = 0;
    while (x < left && a[x] == b[x]) ++x;
    left = std::min(left, x);
    x = kPictureWidth - 1;
    while (x > right && a[x] == b[x]) --x;
    right = std::max(right, x);
  }
  // A changed row has a changed pixel, so left <= right.
  return {left, top, right - left + 1, bottom - top + 1};
}

// Each palette index to the first index of its colour. A palette repeats colours (the DAC's
// 6-bit values, or entries the animation leaves alike): their pixels drawn with one index make
// longer runs for LZW and no change where only the index changed.
std::array<uint8_t, 256> FirstOfColour(const std::array<Rgb, 256>& colours) {
  std::array<uint32_t, 256> keys;  // colour, then index: sorted, each colour's first index leads
  for (uint32_t i = 0; i < 256; ++i) {
    const Rgb& c = colours[i];
    keys[i] = (uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) | (uint32_t{c[2]} << 8) | i;
  }
  std::sort(keys.begin(), keys.end());
  std::array<uint8_t, 256> first;
  uint32_t lead = keys[0];
  for (const uint32_t key : keys) {
    if ((key >> 8) != (lead >> 8)) lead = key;
    first[key & 0xFF] = static_cast<uint8_t>(lead);
  }
  return first;
}

class GifEncoder final : public VideoEncoder {
 public:
  explicit GifEncoder(int fd)
      : fd_(fd),
        frame_(MaxFrameBytes()),
        data_(GifLzw::MaxBytes(kPicturePixels)),
        indices_(kPicturePixels),
        previous_(kPicturePixels) {}
  ~GifEncoder() override {
    if (fd_ >= 0) ::close(fd_);
  }
  GifEncoder(const GifEncoder&) = delete;
  GifEncoder& operator=(const GifEncoder&) = delete;

  bool Write(const Picture& picture, const VideoTimeline::Frame& time, std::string& error) override;
  bool Close(std::string& error) override;

 private:
  // The file's header: the logical screen with the first frame's colours as its table, and
  // the application extension that makes it loop for ever.
  std::size_t PutHeader(uint8_t* out) const;
  bool WriteAll(const uint8_t* bytes, std::size_t size, std::string& error);

  int fd_;
  std::vector<uint8_t> frame_;  // one frame's blocks, as they go to the file
  std::vector<uint8_t> data_;   // its LZW data before it is cut into sub-blocks
  GifLzw lzw_;
  std::vector<uint8_t> indices_;   // the frame's pixels, each colour by its first index
  std::vector<uint8_t> previous_;  // the same of the frame before
  std::array<Rgb, 256> global_{};  // the file's colour table: the first frame's
  std::array<Rgb, 256> previousColours_{};
  std::array<uint8_t, 256> firstOfColour_{};
  bool started_ = false;
};

std::size_t GifEncoder::PutHeader(uint8_t* out) const {
  uint8_t* const start = out;
  out = std::copy_n("GIF89a", 6, out);
  Put16(out, kPictureWidth);
  Put16(out, kPictureHeight);
  *out++ = 0xF7;  // a global table of 256 entries, 8 bits a component
  *out++ = 0;     // background: no pixel is ever left to it
  *out++ = 49;    // (49 + 15) / 64: square pixels
  PutTable(out, global_);
  static constexpr uint8_t kLoop[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E',
                                      '2',  '.',  '0', 3, 1, 0, 0, 0};  // 0 repetitions: for ever
  out = std::copy(std::begin(kLoop), std::end(kLoop), out);
  return static_cast<std::size_t>(out - start);
}

bool GifEncoder::Write(const Picture& picture, const VideoTimeline::Frame& time, std::string& error) {
  std::array<Rgb, 256> colours;
  for (int i = 0; i < 256; ++i) colours[static_cast<std::size_t>(i)] = DacColour(picture.dac, static_cast<uint8_t>(i));
  const bool coloursKept = started_ && colours == previousColours_;
  if (!coloursKept) firstOfColour_ = FirstOfColour(colours);
  const uint8_t* const pixels = picture.pixels.data();
  uint8_t* const indices = indices_.data();
  for (std::size_t i = 0; i < kPicturePixels; ++i) indices[i] = firstOfColour_[pixels[i]];
  uint8_t* out = frame_.data();
  Rectangle r;
  if (!started_) {
    global_ = colours;
    out += PutHeader(out);
  } else if (coloursKept) {
    // The colours stay, so an unchanged index is an unchanged pixel; after a palette change
    // every pixel may look different and the whole picture is drawn.
    r = Changed(indices_.data(), previous_.data());
  }
  const bool ownTable = colours != global_;

  // Graphic control extension: each image stays when the next is drawn over it (disposal 1),
  // no transparency, shown for the frame's duration in hundredths (a 16-bit field).
  *out++ = 0x21, *out++ = 0xF9, *out++ = 4, *out++ = 0x04;
  Put16(out, static_cast<uint32_t>(std::clamp<int64_t>(time.duration, 0, 0xFFFF)));
  *out++ = 0, *out++ = 0;
  // Image descriptor, with a colour table of its own when the frame's colours are not the file's.
  *out++ = 0x2C;
  Put16(out, static_cast<uint32_t>(r.left));
  Put16(out, static_cast<uint32_t>(r.top));
  Put16(out, static_cast<uint32_t>(r.width));
  Put16(out, static_cast<uint32_t>(r.height));
  *out++ = ownTable ? 0x87 : 0x00;
  if (ownTable) PutTable(out, colours);
  *out++ = 8;  // LZW minimum code size: 8-bit indices
  const uint8_t* rows = indices_.data() + static_cast<std::size_t>(r.top) * kPictureWidth + r.left;
  const std::size_t size = lzw_.Encode(rows, kPictureWidth, r.width, r.height, data_.data());
  for (std::size_t at = 0; at < size; at += kSubBlockBytes) {
    const std::size_t n = std::min(kSubBlockBytes, size - at);
    *out++ = static_cast<uint8_t>(n);
    out = std::copy_n(data_.data() + at, n, out);
  }
  *out++ = 0;
  if (!WriteAll(frame_.data(), static_cast<std::size_t>(out - frame_.data()), error)) return false;
  std::swap(indices_, previous_);
  previousColours_ = colours;
  started_ = true;
  return true;
}

bool GifEncoder::Close(std::string& error) {
  if (!started_) {
    error = "no frame to write";
    return false;
  }
  static constexpr uint8_t kTrailer = 0x3B;
  if (!WriteAll(&kTrailer, 1, error)) return false;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool GifEncoder::WriteAll(const uint8_t* bytes, std::size_t size, std::string& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      error = std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

// --- GifLzw -----------------------------------------------------------------------------------

GifLzw::GifLzw() : slots_(std::size_t{1} << kSlotBits, 0), slotOfCode_(kCodeLimit, 0) {}

std::size_t GifLzw::Encode(const uint8_t* rows, std::size_t stride, int width, int height, uint8_t* out) {
  uint8_t* const start = out;
  uint64_t bits = 0;  // codes not yet written, the first in the lowest bits
  int held = 0;       // how many bits `bits` holds, under 32 between codes
  int codeBits = kFirstCodeBits;
  uint32_t next = kFirstFreeCode;
  auto put = [&](uint32_t code) {
    bits |= uint64_t{code} << held;
    held += codeBits;
    if (held >= 32) {
      for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(bits >> (8 * i));
      bits >>= 32;
      held -= 32;
    }
  };

  uint32_t* const slots = slots_.data();
  uint32_t* const slotOfCode = slotOfCode_.data();
  // Empties the table through its strings' slots: a small image's few, not all 65536. The
  // table is empty between images.
  auto clear = [&] {
    for (uint32_t code = kFirstFreeCode; code < next; ++code) slots[slotOfCode[code]] = 0;
  };
  put(kClearCode);
  uint32_t prefix = rows[0];
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rows + static_cast<std::size_t>(y) * stride;
    for (int x = y == 0 ? 1 : 0; x < width; ++x) {
      const uint32_t pixel = row[x];
      const uint32_t key = prefix << 8 | pixel;
      // Multiplicative hashing scatters the strings of consecutive codes and one byte (a run
      // of one colour), which a shift and an exclusive or put side by side, in a cluster that
      // every probe then walks.
      uint32_t slot = (key * 0x9E3779B1u) >> (32 - kSlotBits);
      uint32_t entry = slots[slot];
      while (entry != 0 && (entry & 0xFFFFF) != key) {  // linear probing
        slot = (slot + 1) & kSlotMask;
        entry = slots[slot];
      }
      if (entry != 0) {
        prefix = entry >> 20;
        continue;
      }
      put(prefix);
      slots[slot] = next << 20 | key;
      slotOfCode[next] = slot;
      // The decoder makes this entry on reading the next code, which may be the entry itself:
      // from an entry of 2^n on, codes take n + 1 bits.
      if (next >= (uint32_t{1} << codeBits)) ++codeBits;
      if (++next == kCodeLimit) {
        put(kClearCode);
        clear();
        codeBits = kFirstCodeBits;
        next = kFirstFreeCode;
      }
      prefix = pixel;
    }
  }
  put(prefix);
  // The decoder makes one more entry on the last code before it reads the end code.
  if (next >= (uint32_t{1} << codeBits)) ++codeBits;
  put(kEndCode);
  clear();
  for (; held > 0; held -= 8, bits >>= 8) *out++ = static_cast<uint8_t>(bits);
  return static_cast<std::size_t>(out - start);
}

std::unique_ptr<VideoEncoder> OpenGifEncoder(const std::filesystem::path& file, std::string& error) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<GifEncoder>(fd);
}

}  // namespace fliplay::host
