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

// The packets of an FLI_LC chunk (header included) and the pixels they write.
struct LcCensus {
  int packets = 0;
  int pixels = 0;
};
LcCensus CountLcPackets(const tools::Bytes& lcChunk);

}  // namespace fliplay::bench
