#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/picture.h"

namespace fliplay::host {

// Writes the picture as a 320 x 200 PNG with 8-bit palette indices and a 256-entry palette
// taken from the DAC. Returns false and says why in `error` when the file cannot be written.
bool WriteIndexedPng(const std::filesystem::path& path, const Picture& picture, std::string& error);

// DIR/000001.png, DIR/000002.png, ... one file per applied frame.
class FrameRecorder {
 public:
  explicit FrameRecorder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // Creates the folder; false when that fails.
  bool Prepare(std::string& error);
  bool Record(const Picture& picture, std::string& error);
  static std::string FileName(uint32_t frameNumber);

 private:
  std::filesystem::path dir_;
  uint32_t frames_ = 0;
};

}  // namespace fliplay::host
