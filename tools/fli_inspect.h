#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// fliinfo's analysis of an FLI file: its header and the frames the player reads with their
// chunks as the decoder takes them, which explain the verdict; and the verdict, what fliplay
// does with the file, which is a run of the player itself (player_run.h). The listing reads every
// byte through bounded, positioned reads, and a frame's chunk data only when it fits the
// player's frame buffer.
namespace fliplay::tools {

// Where a file's bytes come from: a host file, or bytes in memory (tests and the fuzzer).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Copies up to out.size() bytes from `offset`; returns how many, fewer only at the end.
  virtual std::size_t ReadAt(uint64_t offset, std::span<uint8_t> out) const = 0;
  // Whether this process may write the file: the player opens it for reading and writing.
  virtual bool Writable() const = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes, bool writable = true) : bytes_(bytes), writable_(writable) {}
  uint64_t Size() const override { return bytes_.size(); }
  std::size_t ReadAt(uint64_t offset, std::span<uint8_t> out) const override;
  bool Writable() const override { return writable_; }

 private:
  std::span<const uint8_t> bytes_;
  bool writable_;
};

class FileSource final : public ByteSource {
 public:
  // Opens a regular file for reading; on failure returns null and says why in `error`.
  static std::unique_ptr<FileSource> Open(const std::filesystem::path& path, std::string& error);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  uint64_t Size() const override { return size_; }
  std::size_t ReadAt(uint64_t offset, std::span<uint8_t> out) const override;
  bool Writable() const override { return writable_; }

 private:
  FileSource(int fd, uint64_t size, bool writable) : fd_(fd), size_(size), writable_(writable) {}
  int fd_;
  uint64_t size_;
  bool writable_;
};

// What the player does with a file on one way of running it. Fault: the run ended in a way no
// DOS program can, a fault of ours (reason says which).
struct Outcome {
  enum class Kind { Plays, RuntimeError, Message, Fault };
  Kind kind = Kind::Plays;
  int exitStatus = 0;
  int code = 0;           // the run-time error's code
  std::string message;    // the console line the player writes (Kind::Message)
  uint32_t frame = 0;     // the frame (from 1) at which it ends; 0 for the start-up
  std::string reason;     // why, in a phrase, from the listing
  std::string note;       // for Kind::Plays: something the player passes over, or empty
  uint32_t framesPlayed = 0;  // presented before it ended

  bool operator==(const Outcome&) const = default;
};

struct HeaderInfo {
  std::string file;        // the name as given
  uint64_t bytes = 0;      // the file's length
  uint32_t fileSize = 0;   // the header's FileSize, read unsigned
  uint16_t frameCount = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t speed = 0;      // HeaderSpeed, in speed units
  uint32_t delayUnits = 0; // speed x 65 ClockTime units (the player stops above 504 units)
  double delayMs = 0;
};

struct ChunkInfo {
  // How the decoder takes the chunk. Padded: an odd payload whose size field counts one pad
  // byte, which is passed over. SizeDisagrees: the size field is neither; the payload is read
  // by its layout all the same. UnknownSkipped: a type without a layout, passed over by its
  // size field. UnknownDropped: the same with a size field below 6 or past the data: the rest
  // of the frame is dropped. PastTheData: the payload runs past the frame's chunk data.
  enum class Fit { Exact, Padded, SizeDisagrees, UnknownSkipped, UnknownDropped, PastTheData };
  uint32_t offset = 0;     // in the frame's chunk data
  uint16_t type = 0;
  uint32_t sizeField = 0;
  int64_t payloadBytes = -1;  // as its layout defines it; -1 when it cannot be known
  Fit fit = Fit::Exact;
};

struct FrameInfo {
  uint32_t index = 0;      // from 1
  bool ring = false;       // the last frame of a pass, read again before every rewind
  uint64_t offset = 0;
  uint32_t frameSize = 0;  // the FrameSize field, read unsigned
  uint16_t chunkCount = 0;
  uint64_t bytesInFile = 0;       // of the frame, less than frameSize when the file is cut
  bool chunksExamined = false;    // false for frames whose data the player cannot take
  std::vector<ChunkInfo> chunks;  // those the decoder reaches
  uint32_t unusedBytes = 0;       // chunk data after the last chunk the decoder takes
  bool decoderStops = false;      // the decoder drops the rest of the frame, short of its chunks
  std::vector<std::string> problems;
};

// Padding of chunks with an odd payload: all with a pad byte, none, both kinds, or no chunk
// with an odd payload.
enum class Padding { Even, None, Mixed, NotNeeded };

struct Summary {
  uint32_t framesListed = 0;
  uint32_t framesExpected = 0;    // frame 1 and a pass: max(FrameCount, 1) + 1
  uint32_t paddedChunks = 0;
  uint32_t unpaddedOddChunks = 0;
  Padding padding = Padding::NotNeeded;
  std::vector<uint32_t> sizeDisagreeFrames;   // the frames' indexes, the first few
  uint32_t sizeDisagreements = 0;
  std::map<uint16_t, uint32_t> unknownTypes;  // type -> chunks
  std::vector<uint32_t> malformedFrames;      // frames whose payloads run past their data
  uint32_t malformedFrameCount = 0;
  uint64_t trailingBytes = 0;                 // after the last frame the player reads
  std::vector<std::string> notes;
  // Four ways to run fliplay: with XMS (the default) or -D, and with the header's speed or
  // with -S, where the header speed is not examined.
  Outcome xms, disk, xmsSpeedOption, diskSpeedOption;
};

// Files that are not FLI files: too short for the header, or another mark.
struct Refusal {
  std::string file;
  std::string reason;
  Outcome player;          // the same on every way of running it
};

// Receives the analysis as it goes: the header, each frame, then the summary; or a refusal.
class InspectSink {
 public:
  virtual ~InspectSink() = default;
  virtual void Header(const HeaderInfo& header) = 0;
  virtual void Frame(const FrameInfo& frame) = 0;
  virtual void Verdict(const Summary& summary) = 0;
  virtual void Refused(const Refusal& refusal) = 0;
};

struct InspectOptions {
  uint16_t xmsFreeKb = 65535;  // fliplay's default (--xms=KB)
  // The runs strike Esc after frame 1 and a pass, or after this many frames when fewer (0: no
  // limit): a bound on the work of one verdict, for the fuzzer.
  uint32_t framesAtMost = 0;
};

// Analyses the file; returns false when it is not an FLI file (Refused was called).
bool Inspect(const ByteSource& file, const std::string& name, const InspectOptions& options, InspectSink& sink);

const char* ChunkTypeName(uint16_t type);  // "FLI_COLOR" ..., or null for a type without a layout
const char* FitName(ChunkInfo::Fit fit);
const char* PaddingName(Padding padding);

}  // namespace fliplay::tools
