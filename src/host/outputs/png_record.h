#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/outputs/output_guard.h"
#include "host/picture.h"

namespace fliplay::host {

// The picture as a 320 x 200 PNG with 8-bit palette indices and a 256-entry palette taken
// from the DAC, in memory.
std::vector<uint8_t> EncodeIndexedPng(const Picture& picture);

// Writes the PNG to a fresh temporary name in the file's folder and renames it into place, so
// that `path` holds a whole picture or what it held before, never part of one. Returns false
// and says why in `error` when the file cannot be written.
bool WriteIndexedPng(const std::filesystem::path& path, const Picture& picture, std::string& error);

// DIR/000001.png, DIR/000002.png, ... one file per applied frame, none of them the animation.
class FrameRecorder {
 public:
  explicit FrameRecorder(std::filesystem::path dir, OutputGuard guard = OutputGuard())
      : dir_(std::move(dir)), guard_(std::move(guard)) {}
  // The line that refuses the recording when a frame of it could replace the animation (the
  // animation, or a link to it, stands in the folder under a frame's name); empty when none
  // can. Creates nothing.
  std::string Refusal() const;
  // Creates the folder; false when that fails.
  bool Prepare(std::string& error);
  bool Record(const Picture& picture, std::string& error);
  static std::string FileName(uint32_t frameNumber);
  // Whether the recording writes a file of this name at some frame.
  static bool IsFrameName(std::string_view name);

 private:
  std::filesystem::path dir_;
  OutputGuard guard_;
  uint32_t frames_ = 0;
};

}  // namespace fliplay::host
