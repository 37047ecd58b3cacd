#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/outputs/output_guard.h"
#include "host/picture.h"

namespace fliplay::host {

// Where the host keys' screenshots and captures go: DIR/NAME-0001.png, DIR/NAME-0001.mkv, each
// with the first number free for its kind, NAME being the animation's file name without its
// extension. A name the output guard refuses (the animation's, in another case) is not free.
class ShotFolder {
 public:
  ShotFolder(std::filesystem::path dir, std::string name, OutputGuard guard);

  // Writes the picture as the next free NAME-NNNN.png, through a temporary name; its path, or
  // nothing and why in `error`.
  std::optional<std::filesystem::path> WriteShot(const Picture& picture, std::string& error);
  // The next free NAME-NNNN.mkv for a capture, the folder made; nothing and why in `error`.
  std::optional<std::filesystem::path> CaptureName(std::string& error);

  const OutputGuard& Guard() const { return guard_; }
  static std::string FileName(std::string_view name, uint32_t number, std::string_view extension);

 private:
  bool MakeFolder(std::string& error) const;
  bool Free(const std::filesystem::path& path) const;

  std::filesystem::path dir_;
  std::string name_;
  OutputGuard guard_;
};

}  // namespace fliplay::host
