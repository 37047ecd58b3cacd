/*
 * Tells what the player does with an FLI file and explains why. The listing walks the file's
 * frames and chunks by bounded reads, following the decoder's rules, and gathers facts and
 * problems without drawing anything. The outcome comes from running the player itself on a copy of
 * the file held in memory; the listing only supplies the words for it. Inspect ties the two
 * together: it sends the header to the sink, then the frames, and after the runs the summary. The
 * listing must be complete before a run is explained, since both the moment Esc is struck and the
 * reasons come from it.
 */
#include "fli_inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "fli/records.h"
#include "machine/host_files.h"
#include "machine/machine.h"
#include "pc/runtime.h"
#include "player/messages.h"
#include "player/player.h"
#include "player_run.h"

namespace fliplay::tools {
namespace {

using fli::ChunkHeader;
using fli::FliHeader;
using fli::FrameHeader;

// Header fields the player never examines, at their places in the published layout.
constexpr std::size_t kWidthField = 8;
constexpr std::size_t kHeightField = 10;

constexpr std::size_t kFrameBufferBytes = player::kFrameBufferBytes;
constexpr std::size_t kListedFrames = 8;          // frame numbers kept per summary line
// 320 x 200 at one byte a pixel.
constexpr std::size_t kPictureBytes = 64000;
constexpr int kPictureRows = 200;

// Thrown by the reader when a piece would pass the end of its bytes; caught where a piece of
// the file ends (a frame's chunk data), as the decoder does.
struct PastTheData {};

// A read position over bytes already read from the file (the header, a frame header, a frame's
// chunk data). Every read takes a whole piece or throws; this is the one place that checks.
class BoundedReader {
 public:
  explicit BoundedReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  // The count is compared with what is left, not added to the position, because the sum could wrap
  // for a huge count. position_ never passes the size, so the subtraction cannot wrap. When it
  // throws, the position stays where the failed piece began.
  std::span<const uint8_t> Take(std::size_t count) {
    if (count > bytes_.size() - position_) throw PastTheData{};
    const auto piece = bytes_.subspan(position_, count);
    position_ += count;
    return piece;
  }
  uint8_t Byte() { return Take(1)[0]; }
  // The bytes are taken before they are decoded, so a field cut off by the end of the data throws
  // instead of being read in part.
  uint16_t Word() { return fli::Word(Take(2).data()); }
  uint32_t DoubleWord() { return fli::DoubleWord(Take(4).data()); }
  std::size_t Position() const { return position_; }
  std::size_t Left() const { return bytes_.size() - position_; }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Reads `count` bytes at `offset`, fewer at the end of the file, and never more than a frame
// buffer holds, whatever a caller asks: the only way this code takes bytes from a file.
std::vector<uint8_t> ReadPiece(const ByteSource& file, uint64_t offset, std::size_t count) {
  // An offset at or past the end gives an empty vector, so callers tell a cut piece by its size
  // and need no error path.
  if (offset >= file.Size()) return {};
  std::vector<uint8_t> bytes(std::min(count, kFrameBufferBytes));
  // Shrinks to what was really read; without this the tail would be zeros that look like file
  // data.
  bytes.resize(file.ReadAt(offset, bytes));
  return bytes;
}

std::string Hex2(uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[b >> 4], kDigits[b & 15]} + "h";
}

std::string FrameName(uint32_t index) { return "frame " + std::to_string(index); }

// --- The chunks of a frame, as the decoder takes them ---------------------------------------

void SkipColor(BoundedReader& in) {
  // A packet is a skip count, a colour count and three bytes a colour. A colour count of 0 stands
  // for 256, as a byte cannot hold that number: the packet 00 00 is followed by 768 bytes, the
  // packet 00 02 by 6.
  const uint16_t packets = in.Word();
  for (uint32_t i = 0; i < packets; ++i) {
    const auto packet = in.Take(2);
    in.Take(3 * std::size_t{packet[1] == 0 ? 256u : packet[1]});
  }
}

void SkipLc(BoundedReader& in) {
  in.Word();  // lines left unchanged at the top
  // Only this many lines have data, and a line without changes is a single 0 byte for its packet
  // count.
  const uint16_t lines = in.Word();
  for (uint32_t line = 0; line < lines; ++line) {
    const uint8_t packets = in.Byte();
    for (uint32_t i = 0; i < packets; ++i) {
      // The signed size chooses the packet's form: 5 means five literal bytes follow, while FDh is
      // -3, one byte to be repeated three times. A size of 0 takes nothing more.
      const auto size = static_cast<int8_t>(in.Take(2)[1]);
      in.Take(size < 0 ? 1 : static_cast<std::size_t>(size));
    }
  }
}

// Walks 200 lines whatever the size field says, since the payload holds no line count of its own.
void SkipBrun(BoundedReader& in) {
  for (int line = 0; line < kPictureRows; ++line) {
    const uint8_t packets = in.Byte();
    for (uint32_t i = 0; i < packets; ++i) {
      // The sign has the opposite sense to the one in SkipLc: 5 is one byte repeated five times,
      // FDh (-3) is three literal bytes. Negating is done in int, so -128 gives 128 and does not
      // overflow.
      const auto size = static_cast<int8_t>(in.Byte());
      in.Take(size >= 0 ? 1 : static_cast<std::size_t>(-size));
    }
  }
}

// Walks the payload of a type with a layout.
void SkipPayload(uint16_t type, BoundedReader& in) {
  switch (type) {
    case fli::FLI_COLOR: return SkipColor(in);
    case fli::FLI_LC: return SkipLc(in);
    case fli::FLI_BRUN: return SkipBrun(in);
    // A fixed length, so a chunk with a smaller size field still takes 64000 bytes or throws.
    case fli::FLI_COPY: in.Take(kPictureBytes); return;
    default: return;  // FLI_BLACK: none
  }
}

std::string ChunkLabel(uint32_t number, uint16_t count) {
  return "chunk " + std::to_string(number) + " of " + std::to_string(count);
}

// The decoder drops the rest of the frame from here.
void DecoderStops(FrameInfo& frame, std::string problem) {
  frame.problems.push_back(std::move(problem) + "; the decoder drops the rest of the frame");
  frame.decoderStops = true;
}

// Takes up to ChunkCount chunks in order, each beginning where the one before it ended. For a type
// with a layout that end comes from walking the payload, for another type from the size field. A
// chunk that cannot be taken ends the walk through DecoderStops, so unusedBytes is set only when
// the walk reaches the frame's full chunk count.
void ExamineChunks(std::span<const uint8_t> data, FrameInfo& frame) {
  BoundedReader in(data);
  for (uint32_t chunk = 0; chunk < frame.chunkCount; ++chunk) {
    const std::string label = ChunkLabel(chunk + 1, frame.chunkCount);
    ChunkInfo info;
    info.offset = static_cast<uint32_t>(in.Position());
    // Checked by hand, outside the try below, so that a missing header adds no entry to
    // frame.chunks; a chunk with a broken payload does get one.
    if (in.Left() < ChunkHeader::kBytes) return DecoderStops(frame, label + ": its header passes the end of the chunk data");
    info.sizeField = in.DoubleWord();
    info.type = in.Word();
    const char* name = ChunkTypeName(info.type);
    if (!name) {
      // No layout: the decoder goes by the size field.
      if (info.sizeField < ChunkHeader::kBytes || info.sizeField - ChunkHeader::kBytes > in.Left()) {
        info.fit = ChunkInfo::Fit::UnknownDropped;
        frame.chunks.push_back(info);
        return DecoderStops(frame, label + ", of type " + std::to_string(info.type) + " without a layout: its size field " +
                                       std::to_string(info.sizeField) +
                                       (info.sizeField < ChunkHeader::kBytes ? " is below 6" : " passes the end of the data"));
      }
      info.payloadBytes = info.sizeField - ChunkHeader::kBytes;
      in.Take(static_cast<std::size_t>(info.payloadBytes));
      info.fit = ChunkInfo::Fit::UnknownSkipped;
      frame.chunks.push_back(info);
      continue;
    }
    // A throw leaves the reader somewhere inside the payload, where no next chunk can be found, so
    // the walk has to end. payloadBytes keeps its -1, as the length was never learned.
    try {
      SkipPayload(info.type, in);
    } catch (const PastTheData&) {
      info.fit = ChunkInfo::Fit::PastTheData;
      frame.chunks.push_back(info);
      return DecoderStops(frame, label + " (" + name + "): its payload runs past the end of the chunk data");
    }
    // The length as walked, without the 6-byte chunk header. An FLI_COLOR chunk with one packet of
    // one colour walks 2 + 2 + 3 = 7 bytes: a size field of 13 is Exact, 14 is Padded, and another
    // value is SizeDisagrees.
    const std::size_t payload = in.Position() - info.offset - ChunkHeader::kBytes;
    info.payloadBytes = static_cast<int64_t>(payload);
    if (payload % 2 == 1 && info.sizeField == ChunkHeader::kBytes + payload + 1) {
      // The authoring tools' pad byte, which the decoder passes over. Missing at the very end
      // of the data it is no loss; a chunk after it would find no header.
      info.fit = ChunkInfo::Fit::Padded;
      if (in.Left() > 0) in.Take(1);
    } else {
      info.fit = info.sizeField == ChunkHeader::kBytes + payload ? ChunkInfo::Fit::Exact : ChunkInfo::Fit::SizeDisagrees;
    }
    frame.chunks.push_back(info);
  }
  // With a ChunkCount of 0 the loop takes nothing and all the chunk data counts as unused.
  frame.unusedBytes = static_cast<uint32_t>(in.Left());
  if (frame.unusedBytes > 0) {
    frame.problems.push_back(std::to_string(frame.unusedBytes) + " bytes of chunk data after the last chunk are not used");
  }
}

void Keep(std::vector<uint32_t>& frames, uint32_t& count, uint32_t index) {
  if (frames.empty() || frames.back() != index) {
    ++count;
    if (frames.size() < kListedFrames) frames.push_back(index);
  }
}

void Count(const FrameInfo& frame, Summary& s) {
  for (const ChunkInfo& c : frame.chunks) {
    switch (c.fit) {
      case ChunkInfo::Fit::Exact:
        // Exact with an odd payload means the size field counts no pad byte. Together with
        // paddedChunks this decides the file's Padding.
        if (c.payloadBytes % 2 == 1) ++s.unpaddedOddChunks;
        break;
      case ChunkInfo::Fit::Padded: ++s.paddedChunks; break;
      case ChunkInfo::Fit::SizeDisagrees: Keep(s.sizeDisagreeFrames, s.sizeDisagreements, frame.index); break;
      case ChunkInfo::Fit::UnknownSkipped:
      case ChunkInfo::Fit::UnknownDropped: ++s.unknownTypes[c.type]; break;
      case ChunkInfo::Fit::PastTheData: break;
    }
  }
  if (frame.decoderStops) Keep(s.malformedFrames, s.malformedFrameCount, frame.index);
}

std::string EndsEarly(const std::string& where, const Summary& s) {
  return "the file ends " + where + "; the header's frame count asks for " + std::to_string(s.framesExpected) +
         " frames (frame 1, then a pass through the ring frame)";
}

// Lists the frames the player reads, frame 1 and one pass, as the file lays them out.
void ListFrames(const ByteSource& file, uint16_t frameCount, InspectSink& sink, Summary& s, std::vector<FrameInfo>& listed) {
  const uint64_t length = file.Size();
  // Widened to 32 bits, so a FrameCount of 65535 gives 65536 instead of wrapping to 0. A
  // FrameCount of 0 is treated as 1 and gives two frames.
  s.framesExpected = std::max<uint32_t>(frameCount, 1) + 1;
  // Kept in 64 bits, because the FrameSize fields added to it are 32 bits each and their sum may
  // pass 4 GB.
  uint64_t offset = FliHeader::kBytes;
  for (uint32_t index = 1; index <= s.framesExpected; ++index) {
    if (offset >= length) {
      s.notes.push_back(EndsEarly("after frame " + std::to_string(index - 1), s));
      return;
    }
    FrameInfo frame;
    frame.index = index;
    frame.ring = index == s.framesExpected;
    frame.offset = offset;
    const std::vector<uint8_t> headerBytes = ReadPiece(file, offset, FrameHeader::kBytes);
    frame.bytesInFile = headerBytes.size();
    // A cut header has no fields to trust, so the frame is listed with its position and problem
    // alone, and chunksExamined stays false.
    if (headerBytes.size() < FrameHeader::kBytes) {
      frame.problems.push_back("the file ends inside this frame's 16-byte header");
      ++s.framesListed;
      sink.Frame(frame);
      listed.push_back(frame);
      s.notes.push_back(EndsEarly("inside frame " + std::to_string(index), s));
      return;
    }
    BoundedReader header(headerBytes);
    frame.frameSize = header.DoubleWord();
    header.Word();  // the frame type mark, not examined
    frame.chunkCount = header.Word();
    frame.bytesInFile = std::min<uint64_t>(frame.frameSize, length - offset);
    // FrameSize counts its own 16-byte header and is the only link to the next frame. With a value
    // below 16 the next offset would fall inside this header, or with 0 on this same frame again.
    const bool followable = frame.frameSize >= FrameHeader::kBytes;
    if (!followable) {
      frame.problems.push_back("FrameSize " + std::to_string(frame.frameSize) +
                               " is below 16: the frames after it cannot be found");
      // The header was read whole, whatever FrameSize says. The smaller value from above would
      // make FrameFacts leave out the header's fields and Explain take the frame for one cut by
      // the end of the file.
      frame.bytesInFile = FrameHeader::kBytes;
    } else {
      const uint64_t chunkBytes = frame.frameSize - FrameHeader::kBytes;
      if (frame.bytesInFile < frame.frameSize) {
        frame.problems.push_back("the file ends inside this frame: " + std::to_string(frame.bytesInFile) + " of its " +
                                 std::to_string(frame.frameSize) + " bytes are there");
      }
      // The data is neither read nor examined, but the listing goes on with the next frame, as its
      // place is still known from FrameSize.
      if (chunkBytes > kFrameBufferBytes) {
        frame.problems.push_back("its " + std::to_string(chunkBytes) +
                                 " bytes of chunk data do not fit the player's 65534-byte frame buffer");
      } else if (chunkBytes > 0 || index == 1) {
        // Frame 1 is decoded with its ChunkCount even without data; later frames without data
        // are not decoded at all.
        const auto data = ReadPiece(file, offset + FrameHeader::kBytes, static_cast<std::size_t>(chunkBytes));
        frame.chunksExamined = true;
        ExamineChunks(data, frame);
      } else {
        // Nothing to decode is not the same as data that cannot be taken, so the frame counts as
        // examined, with no chunks.
        frame.chunksExamined = true;
      }
    }
    ++s.framesListed;
    // Count and the sink both need the chunks, so they come before the clear below. Dropping the
    // chunks keeps a long file's listing small.
    Count(frame, s);
    sink.Frame(frame);
    frame.chunks.clear();  // the explanation needs the frame's fields and problems only
    // The move empties only the strings and vectors; the integer fields are copied, so the tests
    // below may still read them from frame.
    listed.push_back(std::move(frame));
    if (!followable) return;
    if (frame.bytesInFile < frame.frameSize) {
      s.notes.push_back(EndsEarly("inside frame " + std::to_string(index), s));
      return;
    }
    offset += frame.frameSize;
  }
  // Reached only when all the expected frames were found whole; a listing that ends early leaves
  // trailingBytes at 0.
  if (offset < length) s.trailingBytes = length - offset;
}

Padding PaddingOf(const Summary& s) {
  if (s.paddedChunks > 0) return s.unpaddedOddChunks > 0 ? Padding::Mixed : Padding::Even;
  return s.unpaddedOddChunks > 0 ? Padding::None : Padding::NotNeeded;
}

// --- The verdict: a run of the player, explained by the listing ---------------------------------

// What the listing knows of the file, to explain where a run ended.
struct Listing {
  uint64_t bytes = 0;
  bool writable = true;
  std::array<uint8_t, 2> mark{};
  std::optional<HeaderInfo> header;   // none for a file that is not an FLI file
  std::vector<FrameInfo> frames;      // those listed, without their chunks
  uint32_t framesExpected = 0;
};

// The frame of the file that frame `index` of a run is: after the ring frame the run goes on
// with frame 2.
uint32_t FileFrame(const Listing& l, uint32_t index) {
  // With a FrameCount of 3 the file holds frames 1 to 4, the fourth being the ring frame. Frame 5
  // of a run is then 2 + 3 % 3 = 2 and frame 7 is 2 + 5 % 3 = 4. The test for fewer than 2 keeps
  // the modulus from being 0 for a file whose frames were not listed.
  if (index <= l.framesExpected || l.framesExpected < 2) return index;
  return 2 + (index - 2) % (l.framesExpected - 1);
}

std::string FrameFacts(const Listing& l, uint32_t index, bool fromXms) {
  const uint32_t at = FileFrame(l, index);
  // Frames count from 1 and the vector from 0, so 0 is turned away here before the subtraction
  // below can wrap. An index past the listed frames is one the listing did not reach.
  if (at == 0 || at > l.frames.size()) {
    return FrameName(at) + " lies past the end of the file" + (fromXms ? ", where the XMS block holds zeros" : "");
  }
  const FrameInfo& f = l.frames[at - 1];
  std::string text = FrameName(at) + " at " + std::to_string(f.offset);
  if (f.bytesInFile >= FrameHeader::kBytes) {
    text += ": FrameSize " + std::to_string(f.frameSize) + ", ChunkCount " + std::to_string(f.chunkCount);
  }
  for (const std::string& problem : f.problems) text += "; " + problem;
  return text;
}

// The header fields that can overflow as the player assembles them, as they stand.
std::string HeaderFacts(const Listing& l, bool fromXms, bool speedGiven) {
  // The caller must have checked that the header is there; StartUpReason does so before both
  // calls' worth of header facts are needed.
  const HeaderInfo& h = *l.header;
  std::string text = "the header's frame count " + std::to_string(h.frameCount);
  if (!speedGiven) text += ", speed " + std::to_string(h.speed) + " (x 65 clock units)";
  if (fromXms) text += ", FileSize " + std::to_string(h.fileSize) + " (rounded up to KB for the XMS block)";
  return text;
}

// Explains an end before playback began. The messages that need no header are handled first,
// because a refused file has none in its listing; past the header test the FileSize may be read.
std::string StartUpReason(const Outcome& o, const Listing& l, bool fromXms, bool speedGiven, uint16_t xmsFreeKb) {
  if (o.kind == Outcome::Kind::Message) {
    const player::Message message = player::EndingMessage(o.message);
    if (message == player::Message::CannotOpen) {
      return l.writable ? "DOS cannot open the file"
                        : "the player opens its file for reading and writing, and this one is read-only for DOS "
                          "(no write permission bit, or a read-only file system)";
    }
    if (message == player::Message::NotFli) return "the mark at bytes 4 and 5 is " + Hex2(l.mark[0]) + " " + Hex2(l.mark[1]) + ", not 11h AFh";
    if (!l.header) return "at start-up";
    const std::string fileSize = "the header's FileSize " + std::to_string(l.header->fileSize);
    if (message == player::Message::NotEnoughXms) {
      return fileSize + " asks for an XMS block that " + std::to_string(xmsFreeKb) + " KB free is not more than";
    }
    // Compared by its beginning only, so what follows in the console line does not matter.
    if (o.message.starts_with("ERRor! XMS routine")) {
      return "the upload of the file's " + std::to_string(l.bytes) + " bytes passes the end of the XMS block sized from " +
             fileSize;
    }
    return "at start-up";
  }
  if (o.code == pc::kReadPastEnd) return std::to_string(l.bytes) + " bytes, fewer than the 128-byte header";
  if (o.code == pc::kOverflow && l.header) {
    return "a header field overflows as the player assembles it: " + HeaderFacts(l, fromXms, speedGiven);
  }
  return "a file operation failed with DOS error " + std::to_string(o.code);
}

// Why the run ended where it did, in the listing's words; for a run that plays, what it passed
// over on the way.
void Explain(Outcome& o, const Listing& l, bool fromXms, bool speedGiven, uint16_t xmsFreeKb, uint32_t escAfter) {
  switch (o.kind) {
    case Outcome::Kind::Plays:
      if (fromXms) {
        // Names just the first frame that is cut, since the frames after it lie past the end as
        // well.
        for (const FrameInfo& f : l.frames) {
          if (f.bytesInFile < FrameHeader::kBytes || f.bytesInFile < f.frameSize) {
            o.note = FrameName(f.index) + (f.bytesInFile < FrameHeader::kBytes ? "'s header" : "'s chunk data") +
                     " runs past the end of the file, where the XMS block holds zeros";
            break;
          }
        }
        // Covers a file that ends exactly between two frames: the listed ones are all whole, and
        // the first absent one is the next number.
        if (o.note.empty() && l.frames.size() < l.framesExpected) {
          o.note = FrameName(static_cast<uint32_t>(l.frames.size()) + 1) +
                   " lies past the end of the file, where the XMS block holds zeros";
        }
      }
      // A full run presents framesExpected + 1 frames: 5 for a FrameCount of 3. Fewer means the
      // limit in InspectOptions struck Esc sooner, so the verdict does not cover a whole pass.
      if (o.framesPlayed < l.framesExpected + 1) {
        if (!o.note.empty()) o.note += "; ";
        o.note += "Esc was struck after frame " + std::to_string(escAfter) + ", before the pass's end";
      }
      return;
    case Outcome::Kind::Message:
      // Frame 0 means playback never began, so the header and the file as a whole are to blame
      // rather than a frame.
      if (o.frame == 0) {
        o.reason = StartUpReason(o, l, fromXms, speedGiven, xmsFreeKb);
      } else {
        o.reason = "a read passes the end of the XMS block sized from the header's FileSize; " + FrameFacts(l, o.frame, fromXms);
      }
      return;
    case Outcome::Kind::RuntimeError:
      o.reason = o.frame == 0 ? StartUpReason(o, l, fromXms, speedGiven, xmsFreeKb) : FrameFacts(l, o.frame, fromXms);
      return;
    case Outcome::Kind::Fault: return;
  }
}

// The player's run on the file, read as a verdict.
Outcome Verdict(const PlayerRun& run) {
  Outcome o;
  o.exitStatus = run.exitStatus;
  o.framesPlayed = run.frames;
  // The frame being worked on when the run ended: after 4 presented frames that is frame 5.
  // FileFrame later turns this into a frame of the file.
  o.frame = run.playbackBegan ? run.frames + 1 : 0;
  // The order of the tests matters. A fault overrides whatever the run printed, and a run-time
  // error is known by its text because its exit status alone could not be told from an unexplained
  // one, which falls to the last branch.
  if (!run.fault.empty()) {
    o.kind = Outcome::Kind::Fault;
    o.reason = "internal fault: " + run.fault;
  } else if (run.standardOutput.starts_with("Runtime error ")) {
    o.kind = Outcome::Kind::RuntimeError;
    o.code = run.exitStatus;
  } else if (run.exitStatus == 0 && !run.consoleLine.empty()) {
    o.kind = Outcome::Kind::Message;
    o.message = run.consoleLine;
  } else if (run.exitStatus == 0) {
    o.kind = Outcome::Kind::Plays;
    // A run that plays did not end at a frame, so the number set above is taken back.
    o.frame = 0;
  } else {
    o.kind = Outcome::Kind::Fault;
    o.reason = "ended with exit status " + std::to_string(run.exitStatus) + " and no word of the player's";
  }
  return o;
}

Outcome RunAndExplain(const HostFile& file, const Listing& l, const InspectOptions& options, bool fromXms,
                      bool speedGiven) {
  RunWay way;
  way.xmsFreeKb = options.xmsFreeKb;
  way.disk = !fromXms;
  way.speedGiven = speedGiven;
  // Frame 1, a whole pass, and the first frame of the next: the file loops.
  way.escAfterFrames = l.header ? l.framesExpected + 1 : 3;
  // Lowered before the run, and the same value goes to Explain, so that the note names the frame
  // after which Esc was really struck.
  if (options.framesAtMost > 0) way.escAfterFrames = std::min(way.escAfterFrames, options.framesAtMost);
  Outcome o = Verdict(RunPlayer(file, way));
  Explain(o, l, fromXms, speedGiven, options.xmsFreeKb, way.escAfterFrames);
  return o;
}

// The file as the host holds it, for the runs.
HostFile HeldFile(const ByteSource& source, const std::string& name) {
  // Holds the whole file in memory, unlike the listing's bounded pieces, because the player may
  // read any part of it.
  HostFile file;
  file.name = std::filesystem::path(name).filename().string();
  // A name that ends in a slash has no file name part, and the run needs one.
  if (file.name.empty()) file.name = "ANIM.FLI";
  file.writable = source.Writable();
  // Only a host file has a path that someone typed; bytes in memory go without one.
  if (dynamic_cast<const FileSource*>(&source)) file.typed = name;
  file.bytes.resize(static_cast<std::size_t>(source.Size()));
  // Cuts the buffer to what was read, in case the file became shorter after its size was taken.
  file.bytes.resize(source.ReadAt(0, file.bytes));
  return file;
}

}  // namespace

std::size_t MemorySource::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  // Tested first, so that the subtraction below cannot wrap for an offset past the end.
  if (offset >= bytes_.size()) return 0;
  const std::size_t count = std::min<uint64_t>(out.size(), bytes_.size() - offset);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
  return count;
}

std::unique_ptr<FileSource> FileSource::Open(const std::filesystem::path& path, std::string& error) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe, which the
  // regular-file test below then turns away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // errno is read at once, and below before close, as a later call may change it.
    error = std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so the type and size belong to the very file that will
  // be read.
  if (fstat(fd, &info) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? "is a directory" : "not a regular file";
    ::close(fd);
    return nullptr;
  }
  // Whether DOS would open it for reading and writing: not when it has DOS's read-only attribute.
  const bool writable = !machine::RealHostFiles().Stat(path).readOnly;
  // The constructor is private, which std::make_unique cannot reach. From here the FileSource owns
  // the descriptor and its destructor closes it.
  return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<uint64_t>(info.st_size), writable));
}

FileSource::~FileSource() { ::close(fd_); }

std::size_t FileSource::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    // pread may return fewer bytes than asked for, so the loop goes on until the buffer is full.
    // It leaves the descriptor's own position alone, so calls do not depend on their order.
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or a failure: either way no more bytes
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// ExamineChunks takes null to mean that the size field must be followed, so this list and
// SkipPayload must agree. A type named here but absent there would be walked as if it had no
// payload, as FLI_BLACK rightly is.
const char* ChunkTypeName(uint16_t type) {
  switch (type) {
    case fli::FLI_COLOR: return "FLI_COLOR";
    case fli::FLI_LC: return "FLI_LC";
    case fli::FLI_BLACK: return "FLI_BLACK";
    case fli::FLI_BRUN: return "FLI_BRUN";
    case fli::FLI_COPY: return "FLI_COPY";
    default: return nullptr;
  }
}

const char* FitName(ChunkInfo::Fit fit) {
  switch (fit) {
    case ChunkInfo::Fit::Exact: return "exact";
    case ChunkInfo::Fit::Padded: return "padded";
    case ChunkInfo::Fit::SizeDisagrees: return "size-disagrees";
    case ChunkInfo::Fit::UnknownSkipped: return "unknown-skipped";
    case ChunkInfo::Fit::UnknownDropped: return "unknown-dropped";
    case ChunkInfo::Fit::PastTheData: return "past-the-data";
  }
  return "";
}

const char* PaddingName(Padding padding) {
  switch (padding) {
    case Padding::Even: return "even";
    case Padding::None: return "none";
    case Padding::Mixed: return "mixed";
    case Padding::NotNeeded: return "not-needed";
  }
  return "";
}

bool Inspect(const ByteSource& file, const std::string& name, const InspectOptions& options, InspectSink& sink) {
  const uint64_t length = file.Size();
  const std::vector<uint8_t> header = ReadPiece(file, 0, FliHeader::kBytes);
  // Read once and shared by all the runs below.
  const HostFile held = HeldFile(file, name);
  Listing listing;
  listing.bytes = length;
  listing.writable = file.Writable();
  // Filled even when the header is cut short, provided both bytes are there; otherwise the mark
  // stays 00h 00h.
  if (header.size() >= FliHeader::kMagic + 2) listing.mark = {header[FliHeader::kMagic], header[FliHeader::kMagic + 1]};
  // The size is tested first, because the mark is read straight from the buffer without
  // BoundedReader's check.
  if (header.size() < FliHeader::kBytes || fli::Word(header.data() + FliHeader::kMagic) != FliHeader::kMagicValue) {
    Refusal refusal;
    refusal.file = name;
    refusal.reason = header.size() < FliHeader::kBytes
                         ? std::to_string(length) + " bytes, shorter than the 128-byte header"
                         : "the mark at bytes 4 and 5 is " + Hex2(listing.mark[0]) + " " + Hex2(listing.mark[1]) + ", not 11h AFh";
    // The listing has no header and no frames here, which RunAndExplain and StartUpReason allow
    // for.
    refusal.player = RunAndExplain(held, listing, options, true, false);
    sink.Refused(refusal);
    return false;
  }

  HeaderInfo h;
  h.file = name;
  h.bytes = length;
  BoundedReader in(header);
  h.fileSize = in.DoubleWord();
  in.Word();  // the mark
  h.frameCount = in.Word();
  h.width = fli::Word(header.data() + kWidthField);
  h.height = fli::Word(header.data() + kHeightField);
  h.speed = fli::Word(header.data() + FliHeader::kHeaderSpeed);
  // Widened before multiplying: a speed of 65535 gives 4259775 units, far past 16 bits, while a
  // speed of 5 gives 325.
  h.delayUnits = uint32_t{h.speed} * player::kClockUnitsPerSpeedUnit;
  h.delayMs = machine::ClockTimeSeconds(h.delayUnits) * 1000.0;
  sink.Header(h);
  listing.header = h;

  Summary s;
  ListFrames(file, h.frameCount, sink, s, listing.frames);
  // Must be set before the runs: it decides when Esc is struck and how a run's frames map onto the
  // file's.
  listing.framesExpected = s.framesExpected;
  s.padding = PaddingOf(s);
  if (h.fileSize != length) {
    s.notes.push_back("the header's FileSize is " + std::to_string(h.fileSize) + " and the file has " +
                      std::to_string(length) + " bytes; only the XMS upload goes by FileSize");
  }
  if (h.width != 320 || h.height != 200) {
    s.notes.push_back("the header says " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                      "; fliplay draws every file as 320 x 200");
  }
  if (s.trailingBytes > 0) {
    s.notes.push_back(std::to_string(s.trailingBytes) + " bytes after the ring frame are never read");
  }
  // The two flags are XMS or disk, then whether a speed is given on the command line. Each run
  // starts from the same held bytes and is explained by the same listing.
  s.xms = RunAndExplain(held, listing, options, true, false);
  s.disk = RunAndExplain(held, listing, options, false, false);
  s.xmsSpeedOption = RunAndExplain(held, listing, options, true, true);
  s.diskSpeedOption = RunAndExplain(held, listing, options, false, true);
  sink.Verdict(s);
  return true;
}

}  // namespace fliplay::tools
