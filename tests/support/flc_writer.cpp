/*
 * Builds whole FLC animations in memory from lists of pictures, and makes test pictures too.
 * WriteFlc puts the header first, then a frame for each image and, when asked, a ring frame from
 * the last image back to the first. Payload encoders turn a picture, or the difference between
 * two, into packets; these are wrapped as chunks and the chunks as a frame. The images of one file
 * must share their width and height, because rows are compared by position.
 */
#include "flc_writer.h"

#include <algorithm>

namespace fliplay::testing {
namespace {

// Appends the low 16 bits, low byte first. Higher bits are dropped, so callers can pass wider
// values.
void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Set32(Bytes& out, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

const uint8_t* Row(const FlcImage& image, int y) { return image.pixels.data() + std::size_t(y) * image.width; }

// Spans of changed units [start, end) along a line, with gaps of one unchanged unit taken in.
std::vector<std::pair<int, int>> Spans(int units, auto changed) {
  // Changes at units 3 and 5 give one span [3, 6), while 3 and 6 give [3, 4) and [6, 7). The
  // look-ahead is checked against units first, so changed is never asked about a unit past the
  // line.
  std::vector<std::pair<int, int>> spans;
  for (int u = 0; u < units;) {
    if (!changed(u)) {
      ++u;
      continue;
    }
    int end = u + 1;
    while (end < units && (changed(end) || (end + 1 < units && changed(end + 1)))) ++end;
    spans.emplace_back(u, end);
    u = end;
  }
  return spans;
}

}  // namespace

Bytes FlcChunk(uint16_t type, const Bytes& payload) {
  Bytes out;
  const bool pad = payload.size() % 2 == 1;
  // The pad byte counts in the size: a payload of 3 bytes gives 6 + 3 + 1 = 10.
  Put32(out, static_cast<uint32_t>(6 + payload.size() + (pad ? 1 : 0)));
  Put16(out, type);
  out.insert(out.end(), payload.begin(), payload.end());
  if (pad) out.push_back(0);
  return out;
}

// Without from, every entry is taken as changed and the whole palette goes out in one packet.
// Equal palettes give a packet count of 0.
Bytes FlcColorPayload(const tools::Palette8* from, const tools::Palette8& to, bool sixBit) {
  Bytes out;
  Put16(out, 0);
  uint16_t packets = 0;
  int next = 0;
  for (int e = 0; e < 256;) {
    if (from && (*from)[e] == to[e]) {
      ++e;
      continue;
    }
    int end = e;
    while (end < 256 && (!from || (*from)[end] != to[end])) ++end;
    // The skip counts from the end of the previous packet: changes at entries 10 to 12 and at 20
    // give skips of 10 and 7.
    out.push_back(static_cast<uint8_t>(e - next));
    out.push_back(static_cast<uint8_t>(end - e));  // 256 is written as 0
    for (int k = e; k < end; ++k) {
      // The shift takes 0 to 255 down to 0 to 63, so 252 becomes 63. The two low bits are lost,
      // which is why components must be multiples of 4.
      for (uint8_t c : to[k]) out.push_back(sixBit ? static_cast<uint8_t>(c >> 2) : c);
    }
    ++packets;
    next = e = end;
  }
  out[0] = static_cast<uint8_t>(packets);
  out[1] = static_cast<uint8_t>(packets >> 8);
  return out;
}

Bytes FlcSs2Payload(const FlcImage& from, const FlcImage& to, FlcSs2Stats* stats) {
  FlcSs2Stats none;
  FlcSs2Stats& counted = stats ? *stats : none;
  Bytes out;
  Put16(out, 0);  // the count of coded lines, set at the end
  uint16_t coded = 0;
  int skipped = 0;
  const int words = to.width / 2;
  for (int y = 0; y < to.height; ++y) {
    const uint8_t* a = Row(from, y);
    const uint8_t* b = Row(to, y);
    // The last pixel goes in a word of its own when the line is odd, or when it alone of its
    // pair changes.
    const int last = to.width - 1;
    // In a line of 320 pixels, a change at 319 but not at 318 goes in the last-pixel word and
    // packets cover 159 words. If 318 changes too, the pair is an ordinary word and all 160 are
    // covered. In an odd line the last pixel belongs to no word, so only this way carries it.
    const bool lastByte = a[last] != b[last] && (to.width % 2 == 1 || a[last - 1] == b[last - 1]);
    const int packetWords = to.width % 2 == 1 || !lastByte ? words : words - 1;
    const auto changed = [&](int w) { return a[2 * w] != b[2 * w] || a[2 * w + 1] != b[2 * w + 1]; };
    const auto spans = Spans(packetWords, changed);
    if (spans.empty() && !lastByte) {
      // Skips are held back until a changed line follows, so unchanged lines at the bottom write
      // nothing.
      ++skipped;
      continue;
    }
    if (skipped > 0) {
      Put16(out, static_cast<uint16_t>(-skipped));
      ++counted.lineSkips;
    }
    skipped = 0;
    if (lastByte) {
      Put16(out, 0x8000u | b[last]);
      ++counted.lastPixels;
    }
    Bytes packets;
    uint16_t count = 0;
    int x = 0;  // the byte behind the last packet
    for (auto [start, end] : spans) {
      // Skips count bytes, spans count words. A span starting at word 200 is 400 bytes in: one
      // empty packet of 254, then a skip of 146. As 254 is even, the remaining skip stays even and
      // words keep their alignment.
      int skip = 2 * start - x;
      while (skip > 254) {  // a packet of no words moves on without writing
        packets.push_back(254);
        packets.push_back(0);
        ++count;
        skip -= 254;
      }
      for (int w = start; w < end;) {
        const auto same = [&](int k) { return b[2 * k] == b[2 * w] && b[2 * k + 1] == b[2 * w + 1]; };
        // A repeat stops at 128 because its negative must fit a signed byte: -128 is 80h.
        int repeat = 1;
        while (w + repeat < end && repeat < 128 && same(w + repeat)) ++repeat;
        packets.push_back(static_cast<uint8_t>(skip));
        if (repeat >= 2) {
          packets.push_back(static_cast<uint8_t>(-repeat));
          packets.push_back(b[2 * w]);
          packets.push_back(b[2 * w + 1]);
          w += repeat;
          ++counted.repeatPackets;
        } else {
          int n = 1;
          // The literal run ends where two equal words follow, so that they can become a repeat
          // packet: words A B C C give a literal of two and a repeat of two.
          while (w + n < end && n < 127 && !(w + n + 1 < end && b[2 * (w + n)] == b[2 * (w + n + 1)] &&
                                             b[2 * (w + n) + 1] == b[2 * (w + n + 1) + 1])) {
            ++n;
          }
          packets.push_back(static_cast<uint8_t>(n));
          packets.insert(packets.end(), b + 2 * w, b + 2 * (w + n));
          w += n;
          ++counted.literalPackets;
        }
        ++count;
        skip = 0;
      }
      x = 2 * end;
    }
    // The count stands ahead of the packets but is known only after them, hence the separate
    // buffer. It is 0 for a line where the last-pixel word says it all.
    Put16(out, count);
    out.insert(out.end(), packets.begin(), packets.end());
    ++coded;
  }
  out[0] = static_cast<uint8_t>(coded);
  out[1] = static_cast<uint8_t>(coded >> 8);
  return out;
}

Bytes FlcLcPayload(const FlcImage& from, const FlcImage& to) {
  const auto same = [&](int y) { return std::equal(Row(from, y), Row(from, y) + to.width, Row(to, y)); };
  int first = 0;
  while (first < to.height && same(first)) ++first;
  int last = to.height - 1;
  while (last >= first && same(last)) --last;
  Bytes out;
  // Identical images leave first at the height and last below it, so both fields are 0 and the
  // loop does not run.
  Put16(out, first == to.height ? 0 : first);
  Put16(out, first == to.height ? 0 : last - first + 1);
  // Unchanged lines between the first and last changed ones are still written, each as a packet
  // count of 0.
  for (int y = first; y <= last; ++y) {
    const uint8_t* a = Row(from, y);
    const uint8_t* b = Row(to, y);
    Bytes packets;
    int count = 0;
    int x = 0;
    for (auto [start, end] : Spans(to.width, [&](int c) { return a[c] != b[c]; })) {
      int skip = start - x;
      while (skip > 255) {
        packets.insert(packets.end(), {255, 0});
        ++count;
        skip -= 255;
      }
      for (int c = start; c < end;) {
        int repeat = 1;
        while (c + repeat < end && repeat < 128 && b[c + repeat] == b[c]) ++repeat;
        packets.push_back(static_cast<uint8_t>(skip));
        if (repeat >= 3) {
          packets.push_back(static_cast<uint8_t>(-repeat));
          packets.push_back(b[c]);
          c += repeat;
        } else {
          const int n = std::min(end - c, 127);
          packets.push_back(static_cast<uint8_t>(n));
          packets.insert(packets.end(), b + c, b + c + n);
          c += n;
        }
        ++count;
        skip = 0;
      }
      x = end;
    }
    if (count > 255) {  // more than a line can count: the whole line as literal bytes
      packets.clear();
      count = 0;
      // The count is a single byte. Packets of 127 bring a line of 640 pixels down to 6, and the
      // unchanged pixels they rewrite already have these values.
      for (int c = 0; c < to.width; c += 127, ++count) {
        const int n = std::min(127, to.width - c);
        packets.push_back(0);
        packets.push_back(static_cast<uint8_t>(n));
        packets.insert(packets.end(), b + c, b + c + n);
      }
    }
    out.push_back(static_cast<uint8_t>(count));
    out.insert(out.end(), packets.begin(), packets.end());
  }
  return out;
}

Bytes FlcBrunPayload(const FlcImage& image) {
  Bytes out;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = Row(image, y);
    const std::size_t countAt = out.size();
    out.push_back(0);
    int count = 0;
    for (int c = 0; c < image.width; ++count) {
      int repeat = 1;
      while (c + repeat < image.width && repeat < 127 && row[c + repeat] == row[c]) ++repeat;
      // The signs are the reverse of those in the delta payloads: a positive count repeats one
      // byte, a negative one announces literals. That is why repeats stop at 127 here and literals
      // at 128.
      if (repeat >= 3) {
        out.push_back(static_cast<uint8_t>(repeat));
        out.push_back(row[c]);
        c += repeat;
      } else {
        const int n = std::min(image.width - c, 128);
        out.push_back(static_cast<uint8_t>(-n));
        out.insert(out.end(), row + c, row + c + n);
        c += n;
      }
    }
    out[countAt] = static_cast<uint8_t>(std::min(count, 255));  // the count is not needed to read the line
  }
  return out;
}

Bytes FlcFrame(const std::vector<Bytes>& chunks) {
  Bytes out;
  std::size_t size = 16;
  for (const Bytes& c : chunks) size += c.size();
  Put32(out, static_cast<uint32_t>(size));
  Put16(out, tools::kFrameChunkType);
  Put16(out, static_cast<uint16_t>(chunks.size()));
  out.resize(16, 0);
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

Bytes FlcHeader(uint16_t frames, int width, int height, uint32_t speedMs) {
  Bytes out;
  Put32(out, 0);
  Put16(out, tools::kFlcMark);
  Put16(out, frames);
  Put16(out, static_cast<uint32_t>(width));
  Put16(out, static_cast<uint32_t>(height));
  Put16(out, 8);  // bits a pixel
  Put16(out, 3);  // flags: written and closed
  Put32(out, speedMs);
  // 20 bytes are written so far. The two resizes put the aspect pair at offsets 38 and 40 and fill
  // the header up to 128.
  out.resize(38, 0);
  Put16(out, 1);  // aspect x
  Put16(out, 1);  // aspect y
  out.resize(128, 0);
  return out;
}

// images must hold at least one picture, and options.deltas at least one entry when a frame
// follows the first. The header counts the images only, not the ring frame.
Bytes WriteFlc(const std::vector<FlcImage>& images, const FlcOptions& options, FlcSs2Stats* stats) {
  Bytes file = FlcHeader(static_cast<uint16_t>(images.size()), images[0].width, images[0].height, options.speedMs);
  if (options.prefix) {
    Bytes prefix;
    Put16(prefix, 0);  // no settings chunks
    prefix.resize(10, 0);
    const Bytes chunk = FlcChunk(tools::kPrefixChunkType, prefix);
    file.insert(file.end(), chunk.begin(), chunk.end());
  }
  const FlcImage black{images[0].width, images[0].height, std::vector<uint8_t>(images[0].pixels.size(), 0), {}};
  std::vector<uint32_t> offsets;
  const auto frameOf = [&](const FlcImage* from, const FlcImage& to, std::size_t n) {
    std::vector<Bytes> chunks;
    if (!from || from->palette != to.palette) {
      chunks.push_back(FlcChunk(options.sixBitPalette ? tools::kFlcColor64 : tools::kFlcColor256,
                                FlcColorPayload(from ? &from->palette : nullptr, to.palette, options.sixBitPalette)));
    }
    if (!from) {
      if (options.postageStamp) {
        Bytes stamp;
        Put16(stamp, 2);  // height
        Put16(stamp, 2);  // width
        Put16(stamp, 1);  // colours translated to the six-cube
        const Bytes picture = FlcChunk(tools::kFlcCopy, Bytes{1, 2, 3, 4});
        stamp.insert(stamp.end(), picture.begin(), picture.end());
        chunks.push_back(FlcChunk(tools::kFlcPstamp, stamp));
      }
      chunks.push_back(FlcChunk(tools::kFlcBrun, FlcBrunPayload(to)));
    } else {
      if (options.unknownChunk && n == 1) chunks.push_back(FlcChunk(99, Bytes{9, 9, 9}));
      // n is 1 for frame 2, so the deltas begin with the first entry and start over when used up:
      // with two entries, frames 2, 3 and 4 get the first, the second and the first.
      switch (options.deltas[(n - 1) % options.deltas.size()]) {
        case FlcDelta::Ss2: chunks.push_back(FlcChunk(tools::kFlcSs2, FlcSs2Payload(*from, to, stats))); break;
        case FlcDelta::Lc: chunks.push_back(FlcChunk(tools::kFlcLc, FlcLcPayload(*from, to))); break;
        case FlcDelta::Brun: chunks.push_back(FlcChunk(tools::kFlcBrun, FlcBrunPayload(to))); break;
        case FlcDelta::Copy: chunks.push_back(FlcChunk(tools::kFlcCopy, to.pixels)); break;
        case FlcDelta::BlackLc:
          chunks.push_back(FlcChunk(tools::kFlcBlack, {}));
          chunks.push_back(FlcChunk(tools::kFlcLc, FlcLcPayload(black, to)));
          break;
      }
    }
    offsets.push_back(static_cast<uint32_t>(file.size()));
    const Bytes frame = FlcFrame(chunks);
    file.insert(file.end(), frame.begin(), frame.end());
  };
  frameOf(nullptr, images[0], 0);
  for (std::size_t i = 1; i < images.size(); ++i) frameOf(&images[i - 1], images[i], i);
  if (options.ring) frameOf(&images.back(), images[0], images.size());
  Set32(file, 0, static_cast<uint32_t>(file.size()));
  Set32(file, 80, offsets[0]);
  // With a single image this is the ring frame; without a ring either, the field stays 0.
  if (offsets.size() > 1) Set32(file, 84, offsets[1]);
  return file;
}

std::vector<FlcImage> FlcScenes(int width, int height, int count, bool sixBitPalette) {
  std::vector<FlcImage> images;
  for (int n = 0; n < count; ++n) {
    FlcImage image{width, height, std::vector<uint8_t>(std::size_t(width) * height), {}};
    for (int e = 0; e < 256; ++e) {
      // Colours with low bits set (not exact in 6 bits), unless the palette is a 64-level one.
      const auto c = [&](int v) { return static_cast<uint8_t>(sixBitPalette ? (v & 63) << 2 : v & 255); };
      image.palette[e] = {c(e), c(255 - e + n), c(e * 7 + 3)};
    }
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t v = static_cast<uint8_t>((x / 8 + y / 8) % 4 + 16);  // a checker background: long runs
        // A bar that moves down one band an image: the lines outside it do not change.
        const int band = (n * height / 7) % height;
        if (y >= band && y < band + height / 10 && x > width / 4 && x < width / 4 + width / 3) {
          v = static_cast<uint8_t>(x * 3 + y + n * 5);  // noise: literal packets
        }
        // The right edge blinks on some lines: the last pixel changes alone.
        if (x == width - 1 && y % 5 == 0) v = static_cast<uint8_t>(200 + n % 3);
        image.pixels[std::size_t(y) * width + x] = v;
      }
    }
    images.push_back(std::move(image));
  }
  return images;
}

}  // namespace fliplay::testing
