#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "fli/records.h"

// Our own reader of FLC animations (mark AF12h: any size, 8-bit colours, speed in milliseconds),
// for fliinfo and for converting them into FLI files the player plays. It takes an FLI (AF11h)
// too, read the same way, by the chunks' size fields (the tests read our writer's files back
// with it); what the player shows of an FLI is the player's own rule (played_frames.h). It reads
// a whole file held in memory; every read is bounded, and a file it cannot take ends the
// reading with an FlcError that says where and why.
namespace fliplay::tools {

// The file's layout: the 128-byte header, then chunks, each a size (4 bytes, its 6-byte header
// included) and a type: a prefix chunk (F100h, settings for the authoring program), frames
// (F1FAh) with their 16-byte header and sub-chunks, and others, all passed over by their sizes.
inline constexpr uint16_t kFliMark = fli::FliHeader::kMagicValue;
inline constexpr uint16_t kFlcMark = fli::FliHeader::kFlcMagicValue;
inline constexpr uint16_t kPrefixChunkType = 0xF100;
inline constexpr uint16_t kFrameChunkType = 0xF1FA;

// The sub-chunks of a frame.
inline constexpr uint16_t kFlcColor256 = 4;  // palette packets, 8 bits a component
inline constexpr uint16_t kFlcSs2 = 7;       // word-oriented delta
inline constexpr uint16_t kFlcColor64 = 11;  // palette packets, 6 bits a component
inline constexpr uint16_t kFlcLc = 12;       // byte-oriented delta
inline constexpr uint16_t kFlcBlack = 13;    // the picture cleared to colour 0
inline constexpr uint16_t kFlcBrun = 15;     // the whole picture, byte runs
inline constexpr uint16_t kFlcCopy = 16;     // the whole picture, as it is
inline constexpr uint16_t kFlcPstamp = 18;   // a postage-stamp picture for file browsers, not shown

// A fault in the file: the message names the frame and the chunk where it can.
struct FlcError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FlcHeader {
  uint32_t size = 0;        // the header's size field
  uint16_t mark = 0;        // kFliMark or kFlcMark
  uint16_t frames = 0;      // frames of a pass, the ring frame not counted
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t depth = 0;       // bits a pixel
  uint16_t flags = 0;
  uint32_t speed = 0;       // FLC: milliseconds a frame; FLI: 1/70 s (a word)
  uint32_t frame1Offset = 0;  // FLC only; 0 when not set
  uint32_t frame2Offset = 0;

  bool IsFlc() const { return mark == kFlcMark; }
};

struct FlcChunkInfo {
  uint64_t offset = 0;  // in the file
  uint32_t size = 0;
  uint16_t type = 0;
};

struct FlcFrameInfo {
  uint32_t index = 0;   // from 1
  bool ring = false;    // frame frames + 1, which leads back to frame 1
  uint64_t offset = 0;
  uint32_t size = 0;
  uint16_t chunkCount = 0;
  uint16_t delay = 0;   // the frame's own delay field, 0 when not set
  std::vector<FlcChunkInfo> chunks;
};

using Rgb8 = std::array<uint8_t, 3>;  // red, green, blue, 0 to 255 each
using Palette8 = std::array<Rgb8, 256>;

// The picture as the frames so far leave it: width x height palette indices, row after row, and
// the palette in 8 bits a component (a 64-level palette's entries as v x 4).
struct FlcPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  Palette8 palette{};
};

class FlcReader {
 public:
  // The largest picture taken, in pixels: a frame of a few bytes can clear a picture of any size,
  // so the size a header may claim is held to what an FLC authoring program makes.
  static constexpr uint64_t kMaxPixels = 4096u * 4096u;

  // Reads the header and finds frame 1. The bytes are read where they are: they must outlive the
  // reader. Throws FlcError.
  explicit FlcReader(std::span<const uint8_t> file);

  const FlcHeader& Header() const { return header_; }
  // The prefix chunk, when the file has one (its size 0 otherwise).
  const FlcChunkInfo& Prefix() const { return prefix_; }
  // Frames in the file that the header counts: frames + 1 with the ring frame.
  uint32_t FramesExpected() const;
  // Whether a frame follows; false at the end of the file or after the ring frame.
  bool HasNextFrame() const;
  // Reads the next frame and applies it to the picture. Throws FlcError.
  FlcFrameInfo NextFrame();
  const FlcPicture& Picture() const { return picture_; }
  // Bytes after the last frame read, up to the end of the file.
  uint64_t BytesAfter() const { return file_.size() - position_; }

 private:
  void SkipOtherChunks();

  std::span<const uint8_t> file_;
  FlcHeader header_;
  FlcChunkInfo prefix_;
  FlcPicture picture_;
  uint64_t position_ = 128;
  uint32_t framesRead_ = 0;
};

// Whether a file's first bytes carry the FLC mark (AF12h at bytes 4 and 5).
bool HasFlcMark(std::span<const uint8_t> head);

// The name of a sub-chunk type ("FLI_SS2" ...), or null for a type we do not know.
const char* FlcChunkName(uint16_t type);

}  // namespace fliplay::tools
