#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// Our own FLI writer: builds animations from indexed pictures, and the pieces (chunks, frames,
// the file header) that tests use to put together hand-made and malformed frames.
namespace fliplay::tools {

using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;        // red, green, blue, 0 to 63 each
using Palette = std::array<Rgb, 256>;

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 200;
inline constexpr std::size_t kPictureBytes = kWidth * kHeight;

// One frame of an animation: a palette and 320 x 200 palette indices, row after row.
struct Picture {
  Palette palette{};
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kPictureBytes, 0);
};

// The chunk types of the format.
inline constexpr uint16_t kColorType = 11;
inline constexpr uint16_t kLcType = 12;
inline constexpr uint16_t kBlackType = 13;
inline constexpr uint16_t kBrunType = 15;
inline constexpr uint16_t kCopyType = 16;

// --- Chunks: a 6-byte header (size, type) and the payload ------------------------------------
// A chunk of any type. With `pad`, an odd payload is followed by one pad byte that the size
// field counts, as the authoring tools write them; without, the size is 6 + the payload.
Bytes Chunk(uint16_t type, std::span<const uint8_t> payload, bool pad = true);
// The same with the size field given outright, for malformed chunks.
Bytes ChunkWithSize(uint16_t type, uint32_t sizeField, std::span<const uint8_t> payload);

// A palette packet: skip `skip` entries, then load `entries` (1 to 256; 256 is stored as 0).
struct ColorPacket {
  uint8_t skip = 0;
  std::vector<Rgb> entries;
};
Bytes ColorPayload(const std::vector<ColorPacket>& packets);
// The packets that turn palette `from` into `to` (all 256 entries when `from` is null); empty
// when nothing changes.
std::vector<ColorPacket> ColorChanges(const Palette* from, const Palette& to);

// A line-compressed delta that turns picture `from` into `to`: the lines from the first changed
// one to the last, each as packets of skipped, repeated and literal pixels. Empty when the two
// pictures are the same.
Bytes LcPayload(std::span<const uint8_t> from, std::span<const uint8_t> to);
// The whole picture byte-run compressed, 200 lines.
Bytes BrunPayload(std::span<const uint8_t> pixels);

Bytes ColorChunk(const std::vector<ColorPacket>& packets);
Bytes LcChunk(std::span<const uint8_t> from, std::span<const uint8_t> to);
Bytes BrunChunk(std::span<const uint8_t> pixels);
Bytes CopyChunk(std::span<const uint8_t> pixels);
Bytes BlackChunk();

// --- Frames and the file -----------------------------------------------------------------------
// A frame: the 16-byte header (frame size, mark F1FAh, chunk count) and its chunks. The count
// is the number of chunks unless given.
Bytes Frame(const std::vector<Bytes>& chunks);
Bytes FrameWithCount(const std::vector<Bytes>& chunks, uint16_t chunkCount);
// The 128-byte file header.
Bytes Header(uint32_t fileSize, uint16_t frameCount, uint16_t speed);

// A file of these frames (frame 1, the frames of a pass, the ring frame) behind a header whose
// FileSize is the file's length.
Bytes AnimationFile(const std::vector<Bytes>& frames, uint16_t frameCount, uint16_t headerSpeed);

// A whole animation: frame 1 as the full palette and the picture (byte-run compressed, or raw
// when that is smaller); each later frame as the palette entries that changed and a
// line-compressed delta (a raw or byte-run picture when that is smaller; a frame of no chunks
// when nothing changed); then the ring frame from the last picture back to the first.
// Throws std::invalid_argument for no pictures, more than 32767, or a picture not 64000 bytes.
Bytes WriteAnimation(const std::vector<Picture>& pictures, uint16_t headerSpeed);

// The same, one picture at a time: only the first and the latest picture are held, so a long
// animation is written in the memory of its file.
class AnimationWriter {
 public:
  // Throws std::invalid_argument as WriteAnimation does.
  void Add(const Picture& picture);
  std::size_t Pictures() const { return pictures_; }
  Bytes Finish(uint16_t headerSpeed);

 private:
  std::vector<Bytes> frames_;
  Picture first_, last_;
  std::size_t pictures_ = 0;
};

}  // namespace fliplay::tools
