#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/outputs/video_record.h"

namespace fliplay::host {

// GIF's variable-width LZW for 8-bit pixels (minimum code size 8): codes of 9 to 12 bits, a
// clear code first and whenever the table of 4096 codes is full, the end code last.
class GifLzw {
 public:
  GifLzw();

  // The largest data a rectangle of `pixels` pixels can give: every pixel a code of 12 bits,
  // with the clear codes and the end code.
  static constexpr std::size_t MaxBytes(std::size_t pixels) { return pixels * 2 + 16; }

  // Compresses `height` rows of `width` palette indices, `stride` apart, into `out` (at least
  // MaxBytes(width * height) bytes); returns the bytes written. Neither may be 0.
  std::size_t Encode(const uint8_t* rows, std::size_t stride, int width, int height, uint8_t* out);

 private:
  // Empties the table: an entry counts only when it carries the current generation.
  void NewGeneration();

  // The code of each string followed by each byte, indexed by string code x 256 + byte: the
  // generation in the high bits, the code in the low 12.
  std::vector<uint32_t> children_;
  uint32_t generation_ = 0;
};

// Writes `file` (already made, empty) as an animated GIF89a of the 320 x 200 picture that
// loops for ever; nothing, and why in `error`, when it cannot be opened.
std::unique_ptr<VideoEncoder> OpenGifEncoder(const std::filesystem::path& file, std::string& error);

}  // namespace fliplay::host
