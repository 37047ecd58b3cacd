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
  // The strings of the table, by their string code x 256 + last byte: each slot that key in
  // bits 0-19 and its code (never 0) above, 0 when empty. Hashed into 256 KB, which stays in
  // the processor's cache, where a table indexed by every code and byte (4 MB) would miss it
  // on nearly every new string.
  std::vector<uint32_t> slots_;
  std::vector<uint32_t> slotOfCode_;  // where each string of the table is
};

// Writes `file` (made, or emptied) as an animated GIF89a of the 320 x 200 picture that
// loops for ever; nothing, and why in `error`, when it cannot be opened.
std::unique_ptr<VideoEncoder> OpenGifEncoder(const std::filesystem::path& file, std::string& error);

}  // namespace fliplay::host
