#pragma once

namespace fliplay::host {

// The size of a scaled video (--record-scale).
struct VideoSize {
  int width = 0;
  int height = 0;
  bool operator==(const VideoSize&) const = default;
};
// MP4 and WebM are for sharing: each pixel 5 wide and 6 tall, the 4:3 of a VGA screen.
inline constexpr VideoSize kSharingSize{1600, 1200};

}  // namespace fliplay::host
