/*
 * Encodes pictures of 320 x 200 pixels and a palette into an FLI file held in memory. The payload
 * functions compress pixels or colours, Chunk and Frame wrap the results in their headers, and
 * AnimationFile joins the frames behind the file header. AnimationWriter drives this for a
 * sequence: Add stores each picture as its difference from the one before, and Finish closes the
 * loop with a frame leading from the last picture back to the first. ChunkWithSize and
 * FrameWithCount write the size or count they are given without comparing it with the contents.
 */
#include "fli_writer.h"

#include <algorithm>
#include <stdexcept>

namespace fliplay::tools {
namespace {

// Low byte first, whatever the host's byte order: 0xAF11 is stored as 11 AF.
void Put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}
// Overwrites bytes that are already there; `at + 1` must lie inside the buffer.
void Set16(Bytes& out, std::size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// How many pixels from `at` (up to `limit` of them, and not past `end`) repeat row[at].
int RepeatLength(std::span<const uint8_t> row, int at, int end, int limit) {
  // The pixel at `at` counts itself, so the result is at least 1 and callers' loops make progress.
  // `at` must be below `end`.
  int n = 1;
  while (at + n < end && n < limit && row[at + n] == row[at]) ++n;
  return n;
}

// A run of three equal pixels or more is worth a packet of its own.
constexpr int kMinRepeat = 3;

// The packets of one line of a delta, or nothing when the line does not change.
struct LinePackets {
  // Wider than the byte it is stored in, so LcLine can notice when a line passes 255 packets.
  int count = 0;
  Bytes bytes;
};

// Finds spans of changed pixels and encodes each as repeats and literals. A line without changes
// returns a count of 0 and no bytes.
LinePackets LcLine(std::span<const uint8_t> from, std::span<const uint8_t> to) {
  LinePackets line;
  const auto changed = [&](int c) { return from[c] != to[c]; };
  // A positive size announces that many literal pixels; a negative one announces a single pixel
  // value to be repeated. The pixel bytes are appended by the caller.
  const auto packet = [&](int skip, int8_t size) {
    line.bytes.push_back(static_cast<uint8_t>(skip));
    line.bytes.push_back(static_cast<uint8_t>(size));
    ++line.count;
  };
  int pos = 0;  // the column behind the last packet
  for (;;) {
    int start = pos;
    while (start < kWidth && !changed(start)) ++start;
    if (start == kWidth) break;
    // A span of changes, taking in gaps of unchanged pixels too short to be worth a new packet.
    int end = start + 1;
    for (;;) {
      while (end < kWidth && changed(end)) ++end;
      // Looks at most two pixels ahead. Changes at columns 10 and 13 become one span, because
      // carrying the two pixels between them costs no more than the two bytes that begin a new
      // packet.
      int next = end;
      while (next < kWidth && !changed(next) && next - end < 2) ++next;
      if (next < kWidth && next > end && changed(next)) {
        end = next;
      } else {
        break;
      }
    }
    // Counted from the end of the previous packet, not from the line's start. A distance of 300
    // becomes an empty packet with skip 255 and then a skip of 45.
    int skip = start - pos;
    while (skip > 255) {  // a packet of size 0 moves on without writing
      packet(255, 0);
      skip -= 255;
    }
    for (int c = start; c < end;) {
      // The limit is 128 because -128 is the lowest value the signed size byte can hold. Stopping
      // at `end` keeps the packet inside the span.
      const int repeat = RepeatLength(to, c, end, 128);
      if (repeat >= kMinRepeat) {
        packet(skip, static_cast<int8_t>(-repeat));
        line.bytes.push_back(to[c]);
        c += repeat;
      } else {
        // Collects literals until a run worth its own packet begins, up to 127, the largest
        // positive size. At least one pixel is taken, since the repeat at `c` was just found too
        // short.
        int n = 0;
        while (c + n < end && n < 127 && RepeatLength(to, c + n, end, kMinRepeat) < kMinRepeat) ++n;
        packet(skip, static_cast<int8_t>(n));
        line.bytes.insert(line.bytes.end(), to.begin() + c, to.begin() + c + n);
        c += n;
      }
      // Only the first packet of a span moves the column; the following ones continue exactly
      // where the last one stopped.
      skip = 0;
    }
    pos = end;
  }
  if (line.count > 255) {
    // More packets than a line can count: the whole line as literal pixels.
    line = {};
    // Three packets of 127, 127 and 66 pixels cover the line, so the count fits its byte again.
    for (int c = 0; c < kWidth; c += 127) {
      const int n = std::min(127, kWidth - c);
      packet(0, static_cast<int8_t>(n));
      line.bytes.insert(line.bytes.end(), to.begin() + c, to.begin() + c + n);
    }
  }
  return line;
}

void CheckPicture(std::span<const uint8_t> pixels) {
  if (pixels.size() != kPictureBytes) throw std::invalid_argument("a picture is 320 x 200 = 64000 pixels");
}

// Needs at least one candidate. On a tie min_element returns the first, so the order in the
// callers' lists sets the preference.
Bytes Smallest(std::vector<Bytes> candidates) {
  return *std::min_element(candidates.begin(), candidates.end(),
                           [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); });
}

// The chunks that turn picture `from` into `to` (the first frame when `from` is null).
std::vector<Bytes> FrameChunks(const Picture* from, const Picture& to) {
  std::vector<Bytes> chunks;
  // Without a previous picture this returns the full palette, so the first frame carries a colour
  // chunk. Later frames get one only if an entry changed.
  const auto colors = ColorChanges(from ? &from->palette : nullptr, to.palette);
  if (!colors.empty()) chunks.push_back(ColorChunk(colors));
  if (!from) {
    // A delta needs an earlier picture, so only the two self-contained forms compete here.
    chunks.push_back(Smallest({BrunChunk(to.pixels), CopyChunk(to.pixels)}));
  } else if (from->pixels != to.pixels) {
    // Reached only if the pixels differ; equal pixels would make the delta's payload empty and
    // therefore the smallest. Two identical pictures thus yield no chunks at all.
    chunks.push_back(Smallest({LcChunk(from->pixels, to.pixels), BrunChunk(to.pixels), CopyChunk(to.pixels)}));
  }
  return chunks;
}

}  // namespace

Bytes ChunkWithSize(uint16_t type, uint32_t sizeField, std::span<const uint8_t> payload) {
  Bytes out;
  // The chunk header is six bytes: four for the size and two for the type.
  out.reserve(6 + payload.size());
  Put32(out, sizeField);
  Put16(out, type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The pad byte is counted in the size field: five payload bytes give a size of 12, with the pad,
// and 11 without it.
Bytes Chunk(uint16_t type, std::span<const uint8_t> payload, bool pad) {
  const bool padded = pad && payload.size() % 2 == 1;
  Bytes out = ChunkWithSize(type, static_cast<uint32_t>(6 + payload.size() + (padded ? 1 : 0)), payload);
  if (padded) out.push_back(0);
  return out;
}

Bytes ColorPayload(const std::vector<ColorPacket>& packets) {
  Bytes out;
  Put16(out, static_cast<uint16_t>(packets.size()));
  for (const ColorPacket& p : packets) {
    // An empty packet has to be refused because its count byte would be 0, which already stands
    // for 256.
    if (p.entries.empty() || p.entries.size() > 256) throw std::invalid_argument("a palette packet holds 1 to 256 entries");
    out.push_back(p.skip);
    out.push_back(static_cast<uint8_t>(p.entries.size()));  // 256 is stored as 0
    for (const Rgb& rgb : p.entries) out.insert(out.end(), rgb.begin(), rgb.end());
  }
  return out;
}

// Returns runs of changed entries, each skip counted from the end of the run before. Changes at 3,
// 4 and 10 give skip 3 with two entries, then skip 5 with one.
std::vector<ColorPacket> ColorChanges(const Palette* from, const Palette& to) {
  if (!from) return {ColorPacket{0, std::vector<Rgb>(to.begin(), to.end())}};
  std::vector<ColorPacket> packets;
  int next = 0;  // the entry behind the last packet
  for (int e = 0; e < 256;) {
    if ((*from)[e] == to[e]) {
      ++e;
      continue;
    }
    ColorPacket p{static_cast<uint8_t>(e - next), {}};
    while (e < 256 && (*from)[e] != to[e]) p.entries.push_back(to[e++]);
    next = e;
    packets.push_back(std::move(p));
  }
  return packets;
}

// Stores the first changed row, the number of rows up to the last changed one, and the packets of
// each row between. Equal pictures give an empty payload.
Bytes LcPayload(std::span<const uint8_t> from, std::span<const uint8_t> to) {
  CheckPicture(from);
  CheckPicture(to);
  const auto row = [](std::span<const uint8_t> p, int y) { return p.subspan(std::size_t(y) * kWidth, kWidth); };
  // std::equal, not std::ranges::equal, which the web build's library lacks.
  const auto same = [&](int y) {
    const auto a = row(from, y), b = row(to, y);
    return std::equal(a.begin(), a.end(), b.begin());
  };
  int first = 0;
  while (first < kHeight && same(first)) ++first;
  // Must come before the search from the bottom, which has no lower bound and relies on some row
  // being different.
  if (first == kHeight) return {};
  int last = kHeight - 1;
  while (same(last)) --last;
  Bytes out;
  Put16(out, static_cast<uint16_t>(first));
  Put16(out, static_cast<uint16_t>(last - first + 1));
  // Unchanged rows inside the range still need their count byte of 0. With changes in rows 10 and
  // 12 the range is three rows, and row 11 is that single byte.
  for (int y = first; y <= last; ++y) {
    const LinePackets line = LcLine(row(from, y), row(to, y));
    out.push_back(static_cast<uint8_t>(line.count));
    out.insert(out.end(), line.bytes.begin(), line.bytes.end());
  }
  return out;
}

// Encodes every row in full, without reference to another picture. The signs are the reverse of a
// delta's: a positive size repeats one pixel, a negative one announces literals.
Bytes BrunPayload(std::span<const uint8_t> pixels) {
  CheckPicture(pixels);
  Bytes out;
  for (int y = 0; y < kHeight; ++y) {
    const auto row = pixels.subspan(std::size_t(y) * kWidth, kWidth);
    // An index rather than a pointer, since the buffer may be reallocated while the row's packets
    // are appended.
    const std::size_t countAt = out.size();
    out.push_back(0);
    int count = 0;
    for (int c = 0; c < kWidth; ++count) {
      // Repeats stop at 127, the largest positive size. A row of one colour takes packets of 127,
      // 127 and 66, seven bytes with the count.
      const int repeat = RepeatLength(row, c, kWidth, 127);
      if (repeat >= kMinRepeat) {
        out.push_back(static_cast<uint8_t>(repeat));
        out.push_back(row[c]);
        c += repeat;
      } else {
        int n = 0;
        while (c + n < kWidth && n < 128 && RepeatLength(row, c + n, kWidth, kMinRepeat) < kMinRepeat) ++n;
        // Stored as two's complement, so 5 literals are written as 0xFB and the full 128 as 0x80.
        out.push_back(static_cast<uint8_t>(-n));
        out.insert(out.end(), row.begin() + c, row.begin() + c + n);
        c += n;
      }
    }
    out[countAt] = static_cast<uint8_t>(count);  // at most 160 packets in 320 pixels
  }
  return out;
}

Bytes ColorChunk(const std::vector<ColorPacket>& packets) { return Chunk(kColorType, ColorPayload(packets)); }
Bytes LcChunk(std::span<const uint8_t> from, std::span<const uint8_t> to) { return Chunk(kLcType, LcPayload(from, to)); }
Bytes BrunChunk(std::span<const uint8_t> pixels) { return Chunk(kBrunType, BrunPayload(pixels)); }
Bytes CopyChunk(std::span<const uint8_t> pixels) {
  // The other pixel chunks are checked while their payload is built; this one stores the pixels as
  // they are and has to check for itself.
  CheckPicture(pixels);
  return Chunk(kCopyType, pixels);
}
Bytes BlackChunk() { return Chunk(kBlackType, {}); }

Bytes FrameWithCount(const std::vector<Bytes>& chunks, uint16_t chunkCount) {
  Bytes out;
  // The size stored in a frame counts its own 16-byte header.
  std::size_t size = 16;
  for (const Bytes& c : chunks) size += c.size();
  Put32(out, static_cast<uint32_t>(size));
  Put16(out, 0xF1FA);
  Put16(out, chunkCount);
  // Eight bytes are written so far; the rest of the header is filled with zeros.
  out.resize(16, 0);
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

Bytes Frame(const std::vector<Bytes>& chunks) { return FrameWithCount(chunks, static_cast<uint16_t>(chunks.size())); }

Bytes Header(uint32_t fileSize, uint16_t frameCount, uint16_t speed) {
  Bytes out;
  Put32(out, fileSize);
  Put16(out, 0xAF11);
  Put16(out, frameCount);
  Put16(out, kWidth);
  Put16(out, kHeight);
  Put16(out, 8);  // bits per pixel
  Put16(out, 0);  // flags
  Put16(out, speed);
  // The fields above take 18 bytes and zeros fill the header up to 128.
  out.resize(128, 0);
  return out;
}

Bytes AnimationFile(const std::vector<Bytes>& frames, uint16_t frameCount, uint16_t headerSpeed) {
  Bytes out = Header(0, frameCount, headerSpeed);
  for (const Bytes& frame : frames) out.insert(out.end(), frame.begin(), frame.end());
  // The length is known only after the frames are appended, so the header starts with 0 and the
  // size is patched in as two halves, low one first.
  Set16(out, 0, static_cast<uint16_t>(out.size()));
  Set16(out, 2, static_cast<uint16_t>(out.size() >> 16));
  return out;
}

void AnimationWriter::Add(const Picture& picture) {
  // Both checks come before any member changes, so a rejected picture leaves the writer as it was.
  CheckPicture(picture.pixels);
  if (pictures_ == 32767) throw std::invalid_argument("an animation holds at most 32767 pictures");
  frames_.push_back(Frame(FrameChunks(pictures_ == 0 ? nullptr : &last_, picture)));
  // Kept for Finish, which needs the opening picture as the target of the ring frame.
  if (pictures_ == 0) first_ = picture;
  // Has to follow FrameChunks, which compares against the previous picture.
  last_ = picture;
  ++pictures_;
}

Bytes AnimationWriter::Finish(uint16_t headerSpeed) {
  if (pictures_ == 0) throw std::invalid_argument("an animation needs at least one picture");
  frames_.push_back(Frame(FrameChunks(&last_, first_)));  // the ring frame
  // The count passed is that of the pictures, one less than the frames in the list, as the ring
  // frame is not included.
  Bytes file = AnimationFile(frames_, static_cast<uint16_t>(pictures_), headerSpeed);
  // Takes the ring frame off again so that more pictures can be added and Finish called again. The
  // new ring frame then starts from the new last picture.
  frames_.pop_back();
  return file;
}

Bytes WriteAnimation(const std::vector<Picture>& pictures, uint16_t headerSpeed) {
  if (pictures.empty()) throw std::invalid_argument("an animation needs at least one picture");
  if (pictures.size() > 32767) throw std::invalid_argument("an animation holds at most 32767 pictures");
  // Checks the whole list up front, so a wrong size near its end is reported before any picture is
  // encoded.
  for (const Picture& p : pictures) CheckPicture(p.pixels);
  AnimationWriter writer;
  for (const Picture& p : pictures) writer.Add(p);
  return writer.Finish(headerSpeed);
}

}  // namespace fliplay::tools
