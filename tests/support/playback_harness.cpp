/*
 * Keeps a copy of each frame the machine presents, queues the key events planned for that frame
 * number, and builds pictures for tests to play. A plan is looked up once, as its frame arrives,
 * so it must be set before then.
 */
#include "playback_harness.h"

#include "machine/keyboard.h"

namespace fliplay::testing {

void FrameKeeper::FramePresented(const machine::FrameView& frame) {
  Presented p;
  p.pixels.assign(frame.pixels.begin(), frame.pixels.end());
  p.dac = frame.dac;
  p.clockTime = frame.clockTime;
  p.chunkBytes = frame.chunkBytes;
  frames_.push_back(std::move(p));
  // The frame is already stored, so the size is its number counted from 1.
  if (auto it = keys_.find(static_cast<int>(frames_.size())); it != keys_.end()) {
    for (const auto& key : it->second) m_.Kbd().QueueKey(m_.Now(), key.makeCode, key.pressed);
  }
}

std::vector<tools::Picture> MovingBar(int count) {
  std::vector<tools::Picture> pictures(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto& p = pictures[static_cast<std::size_t>(i)];
    for (int e = 0; e < 256; ++e) p.palette[e] = {static_cast<uint8_t>(e & 63), static_cast<uint8_t>((e >> 2) & 63), 9};
    p.palette[200] = {static_cast<uint8_t>(i * 7 & 63), 63, static_cast<uint8_t>(i & 63)};
    for (int y = 0; y < tools::kHeight; ++y) {
      for (int x = 0; x < tools::kWidth; ++x) {
        // Background values stop at 127, so only the bar uses entry 200. The bar is 10 pixels wide
        // and returns to the left edge at i = 32.
        p.pixels[y * tools::kWidth + x] = (x / 10 == i % 32) ? 200 : static_cast<uint8_t>((x + y) & 127);
      }
    }
  }
  return pictures;
}

}  // namespace fliplay::testing
