#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fliplay::host {

// Writes RGB pictures as FFV1 version 3 key frames: the RGB colour space through the
// reversible colour transform, 8 bits a sample, Golomb-Rice coded samples, every slice checked
// by a CRC. Flat colours in long runs are what it is quick for: a run of samples equal to their
// prediction costs a few bits and a few compares a sample.
class Ffv1Encoder {
 public:
  // The largest picture side: a slice's size must fit the footer's 24 bits whatever the
  // content.
  static constexpr int kMaxSide = 1024;

  struct Options {
    int width = 0, height = 0;               // 1 to kMaxSide
    int horizontalSlices = 1, verticalSlices = 1;  // 1 to 16 each, and no more than the sides
    int aspectNum = 0, aspectDen = 0;        // the sample aspect ratio; 0:0 is unknown
  };

  explicit Ffv1Encoder(const Options& options);

  // What the container carries for the stream (Matroska's CodecPrivate).
  const std::vector<uint8_t>& ConfigurationRecord() const { return configurationRecord_; }

  // One frame of width x height pixels, R, G, B bytes each, rows `strideBytes` apart, as a
  // key frame in `packet` (its old contents replaced). Every frame is coded on its own: a frame
  // like the one before gives the same bytes, found by comparing rather than coding.
  void Encode(const uint8_t* rgb, std::size_t strideBytes, std::vector<uint8_t>& packet);

  // The same from palette indices, a byte a pixel, and the palette's R, G, B: the bytes are
  // those of the RGB picture they make, worked out from the 256 colours once.
  using Palette = std::array<std::array<uint8_t, 3>, 256>;
  void Encode(const uint8_t* indices, std::size_t strideBytes, const Palette& palette, std::vector<uint8_t>& packet);

  // What one context has learnt of its differences, their mean and their size, and the code
  // it takes from that.
  struct VlcState {
    int drift, errorSum, bias, count;
    int k, flip;
  };

 private:
  struct Slice {
    int x, y, width, height;       // in pixels
    int rasterX, rasterY;          // in the slice raster
  };

  // A frame's pixels: R, G, B bytes, or indices into palettePlanes_.
  struct Pixels {
    const uint8_t* data;
    std::size_t strideBytes;
    bool indexed;
    const uint8_t* Row(int x, int y) const {
      return data + static_cast<std::size_t>(y) * strideBytes + static_cast<std::size_t>(x) * (indexed ? 1 : 3);
    }
  };
  void EncodeFrame(const Pixels& pixels, std::vector<uint8_t>& packet);
  // Writes the slice at `at` in buffer_; the end of it.
  std::size_t EncodeSlice(const Slice& slice, const Pixels& pixels, bool first, std::size_t at);

  Options options_;
  std::vector<uint8_t> configurationRecord_;
  std::vector<Slice> slices_;
  std::vector<VlcState> states_;  // the luma contexts, then the chroma ones
  std::vector<int16_t> lines_;    // per plane, the line above and the line: a border sample each side
  std::vector<int16_t> contexts_, errors_;  // of the line being coded
  std::vector<uint8_t> buffer_;   // the frame, room for the worst case
  std::array<std::array<int16_t, 3>, 256> palettePlanes_{};  // Y, Cb, Cr of each palette entry
  std::vector<uint8_t> lastPicture_, lastPacket_;  // the frame before, its pixels and its bytes
  std::vector<std::size_t> lastSliceEnds_;         // where each of its slices ends; none before the first
  bool lastIndexed_ = false;
  Palette lastPalette_{};
};

}  // namespace fliplay::host
