#pragma once

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fliplay::host {

// True when writing `output` would write the animation or take its place: the same file by
// device and inode, whatever the name (hard links, symbolic links, ".."), or a new name in the
// animation's folder that differs from the animation's, or from its short-name alias, only in
// case, which DOS takes for the animation's.
bool WritesOverAnimation(const std::filesystem::path& animation, const std::filesystem::path& output);
// The same with the animation's short name already known.
bool WritesOverAnimation(const std::filesystem::path& animation, std::string_view animationShortName,
                         const std::filesystem::path& output);

// The check every output of a run goes through before it is created or replaced.
class OutputGuard {
 public:
  explicit OutputGuard(std::optional<std::filesystem::path> animation = std::nullopt);
  // For a pinned animation: also the file DOS opens (by device and inode), whatever name it is
  // reached by, and the short name the program was given.
  OutputGuard(std::filesystem::path animation, std::string shortName, uint64_t device, uint64_t inode);
  // Whether there is an animation to keep from harm (the program may find none).
  bool HasAnimation() const { return animation_.has_value(); }
  const std::optional<std::filesystem::path>& Animation() const { return animation_; }
  // Empty when `output` may be written; otherwise the line that refuses it, naming both files.
  // `what` says what the output is ("the trace file").
  std::string Refusal(std::string_view what, const std::filesystem::path& output) const;

 private:
  std::optional<std::filesystem::path> animation_;
  std::string animationShortName_;
  bool pinned_ = false;
  uint64_t device_ = 0, inode_ = 0;
};

// Thrown out of the host's Poll when an output cannot be written; main catches it, gives the
// terminal back and ends with the host's failure status. Like HostStop it is no std::exception,
// so the program runner lets it through.
struct OutputFailure {};

}  // namespace fliplay::host
