#include "fli_inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "fli/records.h"

namespace fliplay::tools {
namespace {

using fli::ChunkHeader;
using fli::FliHeader;
using fli::FrameHeader;

// Header fields the player never examines, at their places in the published layout.
constexpr std::size_t kWidthField = 8;
constexpr std::size_t kHeightField = 10;

constexpr std::size_t kFrameBufferBytes = 65534;
constexpr std::size_t kUploadPieceBytes = 65534;  // the upload stages the file through the frame buffer
constexpr uint32_t kClockUnitsPerSpeedUnit = 65;
constexpr int32_t kMaxSpeed = 504;                // 504 x 65 = 32760: the largest Speed in 16 bits
constexpr double kPitInputHz = 1'193'182.0;       // one ClockTime unit is 256 input clocks
constexpr std::size_t kListedFrames = 8;          // frame numbers kept per summary line
constexpr std::size_t kPictureBytes = 64000;
constexpr int kPictureRows = 200;

// The run-time errors the player stops with: a read past the end of the file, a range check,
// an overflow.
constexpr int kReadPastEnd = 100;
constexpr int kRangeError = 201;
constexpr int kOverflow = 215;

// The XMS driver's codes for a move that passes the end of its source block.
constexpr int kXmsInvalidSourceOffset = 0xA4;
constexpr int kXmsInvalidLength = 0xA7;

// Thrown by the reader when a piece would pass the end of its bytes; caught where a piece of
// the file ends (a frame's chunk data), as the decoder does.
struct PastTheData {};

// A read position over bytes already read from the file (the header, a frame header, a frame's
// chunk data). Every read takes a whole piece or throws; this is the one place that checks.
class BoundedReader {
 public:
  explicit BoundedReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::span<const uint8_t> Take(std::size_t count) {
    if (count > bytes_.size() - position_) throw PastTheData{};
    const auto piece = bytes_.subspan(position_, count);
    position_ += count;
    return piece;
  }
  uint8_t Byte() { return Take(1)[0]; }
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
  if (offset >= file.Size()) return {};
  std::vector<uint8_t> bytes(std::min(count, kFrameBufferBytes));
  bytes.resize(file.ReadAt(offset, bytes));
  return bytes;
}

std::string Hex2(uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[b >> 4], kDigits[b & 15]} + "h";
}

// The fields as the player assembles them: byte by byte in signed arithmetic, where a top byte
// of 80h or more overflows.
bool Int32Overflows(const uint8_t* p) { return p[3] >= 0x80; }
bool Int16Overflows(const uint8_t* p) { return p[1] >= 0x80; }

Outcome Stop(int code, uint32_t frame, std::string reason) {
  Outcome o;
  o.kind = Outcome::Kind::RuntimeError;
  o.exitStatus = code;
  o.code = code;
  o.frame = frame;
  o.reason = std::move(reason);
  return o;
}

Outcome Say(std::string message, uint32_t frame, std::string reason) {
  Outcome o;
  o.kind = Outcome::Kind::Message;
  o.message = std::move(message);
  o.frame = frame;
  o.reason = std::move(reason);
  return o;
}

std::string FrameName(uint32_t index) { return "frame " + std::to_string(index); }

// --- What the player does ------------------------------------------------------------------
// The start-up checks and the first pass of playback, step for step as fliplay takes them,
// from one source: the file itself (-D), or the image the upload leaves in the XMS block. A
// pass that ends well repeats from the same bytes, so one pass decides. The decoder never
// stops the program, so only the frame headers and the sizes of the reads matter.
class PlayerModel {
 public:
  PlayerModel(const ByteSource& file, std::string dosName, const InspectOptions& options, bool useXms, bool speedGiven)
      : file_(file),
        fileName_(std::move(dosName)),
        options_(options),
        useXms_(useXms),
        speedGiven_(speedGiven),
        length_(file.Size()) {}

  Outcome Run() {
    if (length_ < FliHeader::kBytes) return Stop(kReadPastEnd, 0, "the file is shorter than the 128-byte header");
    const std::vector<uint8_t> header = ReadPiece(file_, 0, FliHeader::kBytes);
    if (header.size() < FliHeader::kBytes) return Stop(kReadPastEnd, 0, "the file is shorter than the 128-byte header");
    if (fli::Word(header.data() + FliHeader::kMagic) != FliHeader::kMagicValue) {
      return Say("Hey Dude !!! '" + fileName_ + "' is not a .FLI file .", 0, "the header's mark is not 11h AFh");
    }
    if (useXms_) {
      if (auto stop = Upload(header.data())) return *stop;
    }
    position_ = FliHeader::kBytes;
    const uint8_t* count = header.data() + FliHeader::kFrameCount;
    if (Int16Overflows(count)) {
      return Stop(kOverflow, 0, "the header's frame count " + std::to_string(fli::Word(count)) +
                              " is 32768 or more and overflows as it is assembled");
    }
    const uint8_t* speed = header.data() + FliHeader::kHeaderSpeed;
    if (!speedGiven_ && (Int16Overflows(speed) || fli::Word(speed) > kMaxSpeed)) {
      return Stop(kOverflow, 0, "the header's speed " + std::to_string(fli::Word(speed)) + " is above 504: x 65 overflows");
    }
    const uint32_t pass = std::max<uint32_t>(fli::Word(count), 1);
    std::optional<Outcome> stop = FirstFrame();
    for (uint32_t index = 2; !stop && index <= pass + 1; ++index) stop = LaterFrame(index);
    Outcome outcome = stop.value_or(Outcome{});
    outcome.note = note_;
    return outcome;
  }

 private:
  std::optional<Outcome> Upload(const uint8_t* header) {
    const uint8_t* field = header + FliHeader::kFileSize;
    const uint32_t fileSize = fli::DoubleWord(field);
    if (Int32Overflows(field) || fileSize > uint32_t{std::numeric_limits<int32_t>::max()} - 1023) {
      return Stop(kOverflow, 0, "the header's FileSize " + std::to_string(fileSize) +
                              " overflows as the XMS block is sized (2^31 - 1023 or more)");
    }
    const uint32_t kb = (fileSize + 1023) >> 10;
    if (options_.xmsFreeKb <= kb) {
      return Say("ERRor! not enough XMS For the File", 0,
                 "the header's FileSize " + std::to_string(fileSize) + " asks for " + std::to_string(kb) +
                     " KB, and " + std::to_string(options_.xmsFreeKb) + " KB of XMS free is not more");
    }
    blockBytes_ = uint64_t{kb} * 1024;
    // The driver moves even lengths only: the last piece takes the byte behind it in the
    // frame buffer along, which is the byte the piece before left there (zero after none).
    const uint64_t uploaded = length_ + length_ % 2;
    if (uploaded > blockBytes_) {
      return Say("ERRor! XMS routine has reported error " + std::to_string(kXmsInvalidLength), 0,
                 "the upload moves the file's " + std::to_string(length_) + " bytes" +
                     (uploaded != length_ ? " (" + std::to_string(uploaded) + ", rounded up to even)" : "") +
                     " into the " + std::to_string(kb) + " KB block sized from the header's FileSize " +
                     std::to_string(fileSize) + ", and overruns it");
    }
    if (length_ % 2 != 0) {
      const uint64_t lastPiece = (length_ - 1) / kUploadPieceBytes;
      const uint64_t lastBytes = length_ - lastPiece * kUploadPieceBytes;
      if (lastPiece > 0) {
        const auto behind = ReadPiece(file_, (lastPiece - 1) * kUploadPieceBytes + lastBytes, 1);
        if (!behind.empty()) padByte_ = behind[0];
      }
    }
    return std::nullopt;
  }

  // ReadBlock: `count` bytes at the read position into `into` (when given, at most 16 bytes).
  std::optional<Outcome> ReadBlock(std::size_t count, uint32_t frame, const std::string& what,
                                   std::span<uint8_t> into = {}) {
    const uint64_t at = position_;
    if (!useXms_) {
      if (count > length_ - std::min(at, length_)) {
        return Stop(kReadPastEnd, frame, FrameName(frame) + "'s " + what + " (" + std::to_string(count) + " bytes at " +
                                    std::to_string(at) + ") passes the end of the file at " + std::to_string(length_));
      }
      if (!into.empty()) {
        const auto bytes = ReadPiece(file_, at, count);
        if (bytes.size() < count) return Stop(kReadPastEnd, frame, FrameName(frame) + "'s " + what + ": the file ended while read");
        std::copy(bytes.begin(), bytes.end(), into.begin());
      }
      position_ += count;
      return std::nullopt;
    }
    // One move from the block; an odd count moves one byte more.
    const uint64_t moved = count + count % 2;
    if (at > blockBytes_ || moved > blockBytes_ - at) {
      const int code = at > blockBytes_ ? kXmsInvalidSourceOffset : kXmsInvalidLength;
      return Say("ERRor! XMS routine has reported error " + std::to_string(code), frame,
                 FrameName(frame) + "'s " + what + " (" + std::to_string(count) + " bytes at " + std::to_string(at) +
                     ", moved as " + std::to_string(moved) + ") passes the end of the " +
                     std::to_string(blockBytes_) + "-byte XMS block");
    }
    if (at + count > length_ && note_.empty()) {
      note_ = FrameName(frame) + "'s " + what + " runs past the end of the file, where the XMS block holds zeros";
    }
    if (!into.empty()) {
      std::fill(into.begin(), into.end(), 0);
      const auto bytes = ReadPiece(file_, at, count);
      std::copy(bytes.begin(), bytes.end(), into.begin());
      if (length_ % 2 != 0 && at <= length_ && length_ - at < count) into[length_ - at] = padByte_;
    }
    position_ += count;
    return std::nullopt;
  }

  // The frame header's ChunkBytes, or the stop its FrameSize causes.
  std::optional<Outcome> ReadFrameHeader(uint32_t index, std::array<uint8_t, 16>& header, int64_t& chunkBytes) {
    if (auto stop = ReadBlock(FrameHeader::kBytes, index, "header", header)) return stop;
    const uint8_t* size = header.data() + FrameHeader::kFrameSize;
    if (Int32Overflows(size)) {
      return Stop(kOverflow, index, FrameName(index) + "'s FrameSize " + std::to_string(fli::DoubleWord(size)) +
                                  " is 2^31 or more and overflows as it is assembled");
    }
    chunkBytes = int64_t{fli::DoubleWord(size)} - 16;
    return std::nullopt;
  }

  std::optional<Outcome> CheckChunkCount(uint32_t index, const std::array<uint8_t, 16>& header) {
    const uint8_t* count = header.data() + FrameHeader::kChunkCount;
    if (!Int16Overflows(count)) return std::nullopt;
    return Stop(kOverflow, index, FrameName(index) + "'s ChunkCount " + std::to_string(fli::Word(count)) +
                                " is 32768 or more and overflows as it is assembled");
  }

  std::optional<Outcome> ReadChunkData(uint32_t index, int64_t chunkBytes) {
    if (chunkBytes < 0) {
      return Stop(kRangeError, index, FrameName(index) + "'s FrameSize " + std::to_string(chunkBytes + 16) + " is below 16");
    }
    if (chunkBytes > int64_t{kFrameBufferBytes}) {
      return Stop(kRangeError, index, FrameName(index) + "'s chunk data of " + std::to_string(chunkBytes) +
                                  " bytes is more than the 65534-byte frame buffer");
    }
    return ReadBlock(static_cast<std::size_t>(chunkBytes), index, "chunk data");
  }

  std::optional<Outcome> FirstFrame() {
    std::array<uint8_t, 16> header{};
    int64_t chunkBytes = 0;
    if (auto stop = ReadFrameHeader(1, header, chunkBytes)) return stop;
    if (chunkBytes + 144 > std::numeric_limits<int32_t>::max()) {
      return Stop(kOverflow, 1, "frame 1's FrameSize " + std::to_string(chunkBytes + 16) +
                              ": the position of frame 2 (128 + FrameSize) overflows");
    }
    if (auto stop = CheckChunkCount(1, header)) return stop;
    return ReadChunkData(1, chunkBytes);
  }

  // Later frames without chunk data are held for their time, their ChunkCount not read.
  std::optional<Outcome> LaterFrame(uint32_t index) {
    std::array<uint8_t, 16> header{};
    int64_t chunkBytes = 0;
    if (auto stop = ReadFrameHeader(index, header, chunkBytes)) return stop;
    if (chunkBytes == 0) return std::nullopt;
    if (auto stop = CheckChunkCount(index, header)) return stop;
    return ReadChunkData(index, chunkBytes);
  }

  const ByteSource& file_;
  std::string fileName_;
  const InspectOptions& options_;
  bool useXms_;
  bool speedGiven_;
  uint64_t length_;
  uint64_t position_ = 0;
  uint64_t blockBytes_ = 0;
  uint8_t padByte_ = 0;
  std::string note_;
};

// --- The chunks of a frame, as the decoder takes them ---------------------------------------

void SkipColor(BoundedReader& in) {
  const uint16_t packets = in.Word();
  for (uint32_t i = 0; i < packets; ++i) {
    const auto packet = in.Take(2);
    in.Take(3 * std::size_t{packet[1] == 0 ? 256u : packet[1]});
  }
}

void SkipLc(BoundedReader& in) {
  in.Word();  // lines left unchanged at the top
  const uint16_t lines = in.Word();
  for (uint32_t line = 0; line < lines; ++line) {
    const uint8_t packets = in.Byte();
    for (uint32_t i = 0; i < packets; ++i) {
      const auto size = static_cast<int8_t>(in.Take(2)[1]);
      in.Take(size < 0 ? 1 : static_cast<std::size_t>(size));
    }
  }
}

void SkipBrun(BoundedReader& in) {
  for (int line = 0; line < kPictureRows; ++line) {
    const uint8_t packets = in.Byte();
    for (uint32_t i = 0; i < packets; ++i) {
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

void ExamineChunks(std::span<const uint8_t> data, FrameInfo& frame) {
  BoundedReader in(data);
  for (uint32_t chunk = 0; chunk < frame.chunkCount; ++chunk) {
    const std::string label = ChunkLabel(chunk + 1, frame.chunkCount);
    ChunkInfo info;
    info.offset = static_cast<uint32_t>(in.Position());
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
    try {
      SkipPayload(info.type, in);
    } catch (const PastTheData&) {
      info.fit = ChunkInfo::Fit::PastTheData;
      frame.chunks.push_back(info);
      return DecoderStops(frame, label + " (" + name + "): its payload runs past the end of the chunk data");
    }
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
void ListFrames(const ByteSource& file, uint16_t frameCount, InspectSink& sink, Summary& s) {
  const uint64_t length = file.Size();
  s.framesExpected = std::max<uint32_t>(frameCount, 1) + 1;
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
    if (headerBytes.size() < FrameHeader::kBytes) {
      frame.problems.push_back("the file ends inside this frame's 16-byte header");
      ++s.framesListed;
      sink.Frame(frame);
      s.notes.push_back(EndsEarly("inside frame " + std::to_string(index), s));
      return;
    }
    BoundedReader header(headerBytes);
    frame.frameSize = header.DoubleWord();
    header.Word();  // the frame type mark, not examined
    frame.chunkCount = header.Word();
    frame.bytesInFile = std::min<uint64_t>(frame.frameSize, length - offset);
    const bool followable = frame.frameSize >= FrameHeader::kBytes;
    if (!followable) {
      frame.problems.push_back("FrameSize " + std::to_string(frame.frameSize) +
                               " is below 16: the frames after it cannot be found");
      frame.bytesInFile = FrameHeader::kBytes;
    } else {
      const uint64_t chunkBytes = frame.frameSize - FrameHeader::kBytes;
      if (frame.bytesInFile < frame.frameSize) {
        frame.problems.push_back("the file ends inside this frame: " + std::to_string(frame.bytesInFile) + " of its " +
                                 std::to_string(frame.frameSize) + " bytes are there");
      }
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
        frame.chunksExamined = true;
      }
    }
    ++s.framesListed;
    Count(frame, s);
    sink.Frame(frame);
    if (!followable) return;
    if (frame.bytesInFile < frame.frameSize) {
      s.notes.push_back(EndsEarly("inside frame " + std::to_string(index), s));
      return;
    }
    offset += frame.frameSize;
  }
  if (offset < length) s.trailingBytes = length - offset;
}

Padding PaddingOf(const Summary& s) {
  if (s.paddedChunks > 0) return s.unpaddedOddChunks > 0 ? Padding::Mixed : Padding::Even;
  return s.unpaddedOddChunks > 0 ? Padding::None : Padding::NotNeeded;
}

Outcome Simulate(const ByteSource& file, const std::string& dosName, const InspectOptions& options, bool useXms,
                 bool speedGiven) {
  return PlayerModel(file, dosName, options, useXms, speedGiven).Run();
}

}  // namespace

std::size_t MemorySource::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  if (offset >= bytes_.size()) return 0;
  const std::size_t count = std::min<uint64_t>(out.size(), bytes_.size() - offset);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
  return count;
}

std::unique_ptr<FileSource> FileSource::Open(const std::filesystem::path& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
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
  return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<uint64_t>(info.st_size)));
}

FileSource::~FileSource() { ::close(fd_); }

std::size_t FileSource::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or a failure: either way no more bytes
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::string DosFileName(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  name.resize(std::min<std::size_t>(name.size(), 13));
  if (name.find('.') == std::string::npos) {
    name += ".FLI";
    name.resize(std::min<std::size_t>(name.size(), 13));
  }
  return name;
}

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
  const std::string dosName = DosFileName(name);
  const uint64_t length = file.Size();
  const std::vector<uint8_t> header = ReadPiece(file, 0, FliHeader::kBytes);
  if (header.size() < FliHeader::kBytes || fli::Word(header.data() + FliHeader::kMagic) != FliHeader::kMagicValue) {
    Refusal refusal;
    refusal.file = name;
    refusal.reason = header.size() < FliHeader::kBytes
                         ? std::to_string(length) + " bytes, shorter than the 128-byte header"
                         : "the mark at bytes 4 and 5 is " + Hex2(header[4]) + " " + Hex2(header[5]) + ", not 11h AFh";
    refusal.player = Simulate(file, dosName, options, false, false);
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
  h.delayUnits = uint32_t{h.speed} * kClockUnitsPerSpeedUnit;
  h.delayMs = h.delayUnits * 256.0 * 1000.0 / kPitInputHz;
  sink.Header(h);

  Summary s;
  ListFrames(file, h.frameCount, sink, s);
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
  s.xms = Simulate(file, dosName, options, true, false);
  s.disk = Simulate(file, dosName, options, false, false);
  s.xmsSpeedOption = Simulate(file, dosName, options, true, true);
  s.diskSpeedOption = Simulate(file, dosName, options, false, true);
  sink.Verdict(s);
  return true;
}

}  // namespace fliplay::tools
