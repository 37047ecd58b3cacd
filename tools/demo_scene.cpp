#include "demo_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace fliplay::tools {
namespace {

constexpr int kFrames = 120;
constexpr int kTitleFrame = 64;     // cut to black with the title
constexpr int kTitleHold = 14;      // frames the title stays
constexpr int kPlasmaColours = 192; // entries 1 to 192 cycle; entry 0 stays black
constexpr int kBallColours = 16;    // entries 200 to 215
constexpr uint8_t kBallBase = 200;
constexpr uint8_t kTitleColour = 255;
constexpr uint16_t kSpeed = 5;      // 5 x 65 / 256 ticks: about 14 frames a second

Palette ScenePalette(int frame) {
  Palette p{};
  for (int i = 0; i < kPlasmaColours; ++i) {
    const double a = 2 * std::numbers::pi * ((i + 3 * frame) % kPlasmaColours) / kPlasmaColours;
    p[1 + i] = {static_cast<uint8_t>(31.5 + 31.5 * std::sin(a)), static_cast<uint8_t>(31.5 + 31.5 * std::sin(a + 2.1)),
            static_cast<uint8_t>(31.5 + 31.5 * std::sin(a + 4.2))};
  }
  for (int i = 0; i < kBallColours; ++i) {
    const auto v = static_cast<uint8_t>(20 + i * 43 / (kBallColours - 1));
    p[kBallBase + i] = {v, v, static_cast<uint8_t>(v / 2)};
  }
  p[kTitleColour] = {63, 63, 63};
  return p;
}

uint8_t Plasma(int x, int y) {
  const double v = std::sin(x / 16.0) + std::sin(y / 11.0) + std::sin((x + y) / 23.0) +
                   std::sin(std::hypot(x - 160.0, y - 100.0) / 9.0);
  return static_cast<uint8_t>(1 + static_cast<int>((v + 4) / 8 * kPlasmaColours) % kPlasmaColours);
}

void DrawBall(std::vector<uint8_t>& pixels, int frame) {
  constexpr int r = 18;
  // A mode 13h pixel on a 4:3 screen is 1.2 times as tall as it is wide, so a round ball is
  // 1.2 times as many pixels across as it is down.
  constexpr double kAspect = 1.2;
  constexpr int rx = static_cast<int>(r * kAspect);
  // A bounce: a parabola in y, a triangle wave in x.
  const double t = frame / 30.0;
  const int cx = 34 + static_cast<int>(std::abs(std::fmod(t * 260, 520.0) - 260));
  const double phase = std::fmod(frame, 24.0) / 24.0;
  const int cy = 180 - r - static_cast<int>(130 * 4 * phase * (1 - phase));
  for (int y = cy - r; y <= cy + r; ++y) {
    for (int x = cx - rx; x <= cx + rx; ++x) {
      const double dx = (x - cx) / kAspect;
      const int dy = y - cy;
      if (x < 0 || x >= kWidth || y < 0 || y >= kHeight || dx * dx + dy * dy > r * r) continue;
      // Light from the upper left.
      const double shade = 1 - std::hypot(dx + 6.0, dy + 6.0) / (1.6 * r);
      pixels[y * kWidth + x] = static_cast<uint8_t>(kBallBase + std::clamp(static_cast<int>(shade * kBallColours), 0, kBallColours - 1));
    }
  }
}

// "FLIPLAY" in 5 x 7 blocks, each block 8 pixels.
void DrawTitle(std::vector<uint8_t>& pixels) {
  static const char* kGlyphs[7] = {
      "##### #     ##### ####  #      ###  #   #",
      "#     #       #   #   # #     #   #  # # ",
      "#     #       #   #   # #     #   #   #  ",
      "####  #       #   ####  #     #####   #  ",
      "#     #       #   #     #     #   #   #  ",
      "#     #       #   #     #     #   #   #  ",
      "#     ##### ##### #     ##### #   #   #  ",
  };
  const int width = static_cast<int>(std::strlen(kGlyphs[0])) * 6;
  const int left = (kWidth - width) / 2, top = (kHeight - 7 * 6) / 2;
  for (int row = 0; row < 7; ++row) {
    for (int col = 0; kGlyphs[row][col]; ++col) {
      if (kGlyphs[row][col] != '#') continue;
      for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) pixels[(top + row * 6 + y) * kWidth + left + col * 6 + x] = kTitleColour;
      }
    }
  }
}

Picture Scene(int frame) {
  Picture p;
  p.palette = ScenePalette(frame);
  static const std::vector<uint8_t> plasma = [] {
    std::vector<uint8_t> v(kPictureBytes);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) v[y * kWidth + x] = Plasma(x, y);
    }
    return v;
  }();
  p.pixels = plasma;
  DrawBall(p.pixels, frame);
  return p;
}

}  // namespace

Bytes MakeDemoAnimation() {
  std::vector<Picture> pictures;
  for (int i = 0; i < kFrames; ++i) {
    if (i >= kTitleFrame && i < kTitleFrame + kTitleHold) {
      Picture title;
      title.palette = ScenePalette(i);
      DrawTitle(title.pixels);
      pictures.push_back(std::move(title));
    } else {
      pictures.push_back(Scene(i));
    }
  }

  std::vector<Bytes> frames;
  frames.push_back(Frame({ColorChunk(ColorChanges(nullptr, pictures[0].palette)), BrunChunk(pictures[0].pixels)}));
  const std::vector<uint8_t> black(kPictureBytes, 0);
  for (int i = 1; i < kFrames; ++i) {
    const Picture& from = pictures[i - 1];
    const Picture& to = pictures[i];
    std::vector<Bytes> chunks;
    if (auto colours = ColorChanges(&from.palette, to.palette); !colours.empty()) chunks.push_back(ColorChunk(colours));
    if (i == kTitleFrame) {
      // Cut to black, then draw only the title's lines.
      chunks.push_back(BlackChunk());
      chunks.push_back(LcChunk(black, to.pixels));
    } else if (i == kTitleFrame + kTitleHold) {
      chunks.push_back(CopyChunk(to.pixels));
    } else if (from.pixels != to.pixels) {
      chunks.push_back(LcChunk(from.pixels, to.pixels));
    }
    frames.push_back(Frame(chunks));
  }
  // The ring frame turns the last picture back into the first.
  frames.push_back(Frame({ColorChunk(ColorChanges(&pictures.back().palette, pictures[0].palette)),
                          LcChunk(pictures.back().pixels, pictures[0].pixels)}));

  return AnimationFile(frames, kFrames, kSpeed);
}

}  // namespace fliplay::tools
