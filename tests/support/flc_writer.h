#pragma once

#include <cstdint>
#include <vector>

#include "flc_reader.h"

// A small FLC writer of the tests' own, for files of any size and every sub-chunk type: the
// reader's test fixtures and the converter's, checked against FFmpeg's decoder as well.
namespace fliplay::testing {

using Bytes = std::vector<uint8_t>;

struct FlcImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width x height
  tools::Palette8 palette{};
};

// How a frame after the first carries its picture.
enum class FlcDelta {
  Ss2,      // FLI_SS2 word delta: line skips, last-pixel words, repeated words
  Lc,       // FLI_LC byte delta
  Brun,     // FLI_BRUN, the whole picture
  Copy,     // FLI_COPY, the whole picture
  BlackLc,  // FLI_BLACK, then an FLI_LC delta from black
};

struct FlcOptions {
  uint32_t speedMs = 40;
  bool prefix = false;          // a prefix chunk (F100h) ahead of frame 1
  bool postageStamp = false;    // an FLI_PSTAMP chunk in frame 1
  bool unknownChunk = false;    // a chunk of a type without a layout in frame 2
  bool sixBitPalette = false;   // FLI_COLOR (64 levels) instead of FLI_COLOR256; components must be multiples of 4
  bool ring = true;             // the ring frame back to frame 1
  std::vector<FlcDelta> deltas = {FlcDelta::Ss2};  // for frames 2 on (and the ring frame), in turn
};

// What the word deltas written hold, so that a test can see its file has each kind of word.
struct FlcSs2Stats {
  int lineSkips = 0;      // words of top bits 11
  int lastPixels = 0;     // words of top bits 10
  int repeatPackets = 0;  // packets of a negative count: one word repeated
  int literalPackets = 0;
};

// The chunk of a type: the size (6 + the payload, rounded up to even with a pad byte) and type.
Bytes FlcChunk(uint16_t type, const Bytes& payload);
Bytes FlcColorPayload(const tools::Palette8* from, const tools::Palette8& to, bool sixBit);
Bytes FlcSs2Payload(const FlcImage& from, const FlcImage& to, FlcSs2Stats* stats = nullptr);
Bytes FlcLcPayload(const FlcImage& from, const FlcImage& to);
Bytes FlcBrunPayload(const FlcImage& image);
// A frame chunk: the 16-byte header and these sub-chunks.
Bytes FlcFrame(const std::vector<Bytes>& chunks);
// The 128-byte header; the offsets of frames 1 and 2 are set by WriteFlc.
Bytes FlcHeader(uint16_t frames, int width, int height, uint32_t speedMs);

Bytes WriteFlc(const std::vector<FlcImage>& images, const FlcOptions& options, FlcSs2Stats* stats = nullptr);

// Test pictures of a size: moving shapes over a pattern, each image changing only some lines
// (so that deltas skip lines), some pixels at the right edge, and runs of repeated words.
std::vector<FlcImage> FlcScenes(int width, int height, int count, bool sixBitPalette = false);

}  // namespace fliplay::testing
