#pragma once

#include <cstdint>
#include <vector>

#include "fli_writer.h"

// Animations like real ones for the benchmarks: a still, detailed background with balls and
// sprites moving over it a few pixels a frame. Each frame's line-compressed delta is then many
// short packets: the edges a ball leaves and reaches, a sprite's pixels between its holes.
namespace fliplay::bench {

struct Scene {
  int frames = 24;
  int balls = 10;    // flat discs with an outline, radius 5 to 14
  int sprites = 8;   // 16 x 16 figures with transparent holes
  uint32_t seed = 1;
};

std::vector<tools::Picture> SpritesOverDetail(const Scene& scene);

// The scene's pictures forward and back again, so that the ring frame, too, is a step of one frame.
std::vector<tools::Picture> ThereAndBack(const Scene& scene);

// The scenes of lines.fli (about 6 KB of FLI_LC a frame, some 1,000 short packets) and small.fli
// (about 1 KB, some 170 packets) in the side-by-side set, 48 frames each.
inline constexpr Scene kLinesScene{.frames = 25, .balls = 18, .sprites = 16};
inline constexpr Scene kSmallScene{.frames = 25, .balls = 2, .sprites = 3, .seed = 2};

// The packets of an FLI_LC chunk (header included) and the pixels they write.
struct LcCensus {
  int packets = 0;
  int pixels = 0;
};
LcCensus CountLcPackets(const tools::Bytes& lcChunk);

}  // namespace fliplay::bench
