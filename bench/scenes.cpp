/*
 * Builds the benchmark scenes from a seed and counts the packets of their deltas.
 * SpritesOverDetail draws the movers' starts and speeds once, then paints each frame from a fresh
 * copy of the background, with positions computed from the frame number alone. ThereAndBack
 * extends that sequence into a loop. Background indices stay below 100 and movers use 160 to 255,
 * so a mover's pixels always differ from what they cover.
 */
#include "scenes.h"

#include <cstdlib>
#include <random>

namespace fliplay::bench {
namespace {

using tools::kHeight;
using tools::kWidth;

// Depends on the coordinates alone, not on the scene's seed, so every scene has the same
// background. The products wrap modulo 2^32.
uint32_t Hash(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 12);
}

// A dithered sky over a brick wall: few runs of three equal pixels outside the sky.
uint8_t Background(int x, int y) {
  const uint32_t h = Hash(x, y);
  if (y < 64) return static_cast<uint8_t>(32 + y / 6 + ((h & 7) == 0));
  const int course = (y - 64) / 8;
  // Each course is 8 rows with mortar in the last; upright joints come every 24 pixels, shifted by
  // 12 in odd courses.
  const bool mortar = (y - 64) % 8 == 7 || (x + (course % 2) * 12) % 24 == 0;
  if (mortar) return static_cast<uint8_t>(70 + (h & 1));
  // Brick shades are 4 apart and the grain adds 0 to 3, giving 80 to 99.
  return static_cast<uint8_t>(80 + (course * 7 + (x + (course % 2) * 12) / 24) % 5 * 4 + h % 4);
}

// A position that moves `speed` pixels a frame and bounces between `low` and `high`.
int Bounce(int start, int speed, int frame, int low, int high) {
  // The path repeats after 2 * span, so `high` must exceed `low`. From 300 at speed 3 between 0
  // and 304, frame 2 gives p = 306, folded back to 608 - 306 = 302.
  const int span = high - low;
  int p = (start - low + speed * frame) % (2 * span);
  if (p < 0) p += 2 * span;
  return low + (p < span ? p : 2 * span - p);
}

// `size` is a ball's radius; DrawSprite ignores it. `colour` is the first of eight palette
// indices.
struct Mover {
  int x0, y0, vx, vy, size, colour;
};

// The order of the draws fixes the scene: one more or one fewer changes every mover after it.
std::vector<Mover> Movers(std::mt19937& random, int count, int minSize, int maxSize) {
  std::vector<Mover> out;
  for (int i = 0; i < count; ++i) {
    Mover m;
    m.size = minSize + static_cast<int>(random() % (maxSize - minSize + 1));
    m.x0 = static_cast<int>(random() % kWidth);
    m.y0 = static_cast<int>(random() % kHeight);
    m.vx = static_cast<int>(random() % 7) - 3;
    m.vy = static_cast<int>(random() % 5) - 2;
    // A mover at rest would add nothing to the deltas.
    if (m.vx == 0 && m.vy == 0) m.vx = 2;
    m.colour = 160 + static_cast<int>(random() % 12) * 8;
    out.push_back(m);
  }
  return out;
}

void Plot(std::vector<uint8_t>& pixels, int x, int y, int v) {
  if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) pixels[y * kWidth + x] = static_cast<uint8_t>(v);
}

void DrawBall(std::vector<uint8_t>& pixels, const Mover& b, int frame) {
  const int r = b.size;
  // At its right or lower limit a ball reaches one pixel past the picture, which Plot drops.
  const int cx = Bounce(b.x0, b.vx, frame, r, kWidth - r), cy = Bounce(b.y0, b.vy, frame, r, kHeight - r);
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      const int d = dx * dx + dy * dy;
      if (d <= r * r) Plot(pixels, cx + dx, cy + dy, d >= (r - 1) * (r - 1) ? b.colour + 7 : b.colour);
    }
  }
}

// A 16 x 16 figure: a diamond of detailed pixels with holes the background shows through.
void DrawSprite(std::vector<uint8_t>& pixels, const Mover& s, int frame) {
  const int x0 = Bounce(s.x0, s.vx, frame, 0, kWidth - 16), y0 = Bounce(s.y0, s.vy, frame, 0, kHeight - 16);
  for (int j = 0; j < 16; ++j) {
    for (int i = 0; i < 16; ++i) {
      // Doubling puts the centre at 7.5: row 0 keeps only columns 7 and 8, row 7 all 16.
      const bool inside = std::abs(2 * i - 15) + std::abs(2 * j - 15) < 18;
      // One pixel in seven along a row is a hole, so no run in a sprite exceeds six pixels.
      if (!inside || (i * 3 + j * 5) % 7 == 0) continue;
      Plot(pixels, x0 + i, y0 + j, s.colour + ((i ^ j) & 3) + (j > 8 ? 4 : 0));
    }
  }
}

}  // namespace

std::vector<tools::Picture> SpritesOverDetail(const Scene& scene) {
  std::mt19937 random(scene.seed);
  const std::vector<Mover> balls = Movers(random, scene.balls, 5, 14);
  const std::vector<Mover> sprites = Movers(random, scene.sprites, 16, 16);
  tools::Picture still;
  for (int i = 0; i < 256; ++i) {
    still.palette[i] = {static_cast<uint8_t>(i % 64), static_cast<uint8_t>((i * 3 / 4) % 64), static_cast<uint8_t>(63 - i / 4)};
  }
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) still.pixels[y * kWidth + x] = Background(x, y);
  }
  std::vector<tools::Picture> out(scene.frames, still);
  for (int f = 0; f < scene.frames; ++f) {
    for (const Mover& b : balls) DrawBall(out[f].pixels, b, f);
    for (const Mover& s : sprites) DrawSprite(out[f].pixels, s, f);
  }
  return out;
}

std::vector<tools::Picture> ThereAndBack(const Scene& scene) {
  std::vector<tools::Picture> v = SpritesOverDetail(scene);
  // Both end pictures are left out, since repeating one would give a step without change. With 25
  // frames this appends 23 down to 1.
  for (int f = scene.frames - 2; f > 0; --f) v.push_back(v[f]);
  return v;
}

// Expects a well-formed chunk, as nothing checks the reads against its size.
LcCensus CountLcPackets(const tools::Bytes& lcChunk) {
  LcCensus census;
  std::size_t p = 6;  // past the chunk header
  const int lines = lcChunk[p + 2] | lcChunk[p + 3] << 8;
  p += 4;
  for (int line = 0; line < lines; ++line) {
    const int packets = lcChunk[p++];
    for (int i = 0; i < packets; ++i) {
      const auto size = static_cast<int8_t>(lcChunk[p + 1]);
      // A negative size is a fill with one data byte: -3 advances 3 bytes and counts 3 pixels,
      // while 5 advances 7 and counts 5.
      p += 2 + (size < 0 ? 1 : size);
      census.pixels += std::abs(size);
    }
    census.packets += packets;
  }
  return census;
}

}  // namespace fliplay::bench
