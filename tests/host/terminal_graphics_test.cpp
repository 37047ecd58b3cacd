#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "host/frontends/terminal_graphics.h"

namespace fliplay::host {
namespace {

// A picture whose every row and column band tells where it is: index y in the left half (200
// colours, one a row), 200 + (x - 160) / 4 in the right (40 colours, one every four columns).
struct TellingPicture {
  std::array<uint8_t, kPicturePixels> pixels{};
  machine::Palette dac{};
  TellingPicture() {
    for (int y = 0; y < kPictureHeight; ++y) {
      for (int x = 0; x < kPictureWidth; ++x) {
        pixels[static_cast<std::size_t>(y * kPictureWidth + x)] = static_cast<uint8_t>(x < 160 ? y : 200 + (x - 160) / 4);
      }
    }
    for (int i = 0; i < 256; ++i) {
      dac[static_cast<std::size_t>(i)] = {static_cast<uint8_t>(i % 64), static_cast<uint8_t>((i * 7) % 64),
                                          static_cast<uint8_t>(63 - i % 64)};
    }
  }
  Picture View() const { return {pixels, dac}; }
};

// The screen of a terminal that shows sixel images: RGB pixels, -1 where nothing was drawn.
struct SixelScreen {
  int width, height;
  std::vector<std::array<int, 3>> pixels;
  int images = 0, bandsDrawn = 0;
  // As mlterm: an image's pixels left unset, up to the last it sets, are painted black.
  bool paintsUnset = false;
  SixelScreen(int w, int h, bool paints = false)
      : width(w), height(h), pixels(static_cast<std::size_t>(w * h), {-1, -1, -1}), paintsUnset(paints) {}

  // Shows every image in `out` placed at the cell its cursor move names (cells of cw x ch).
  void Show(const std::string& out, int cw, int ch) {
    std::size_t at = 0;
    int originX = 0, originY = 0;
    while ((at = out.find('\x1b', at)) != std::string::npos) {
      if (out.compare(at, 2, "\x1b[") == 0) {
        const std::size_t h = out.find_first_of("Hm", at);
        int row = 1, column = 1;
        if (out[h] == 'H' && std::sscanf(out.c_str() + at, "\x1b[%d;%dH", &row, &column) == 2) {
          originX = (column - 1) * cw;
          originY = (row - 1) * ch;
        }
        at = h + 1;
        continue;
      }
      if (out.compare(at, 2, "\x1bP") != 0) {
        ++at;
        continue;
      }
      const std::size_t q = out.find('q', at), end = out.find("\x1b\\", at);
      ASSERT_NE(end, std::string::npos);
      Decode(out.substr(q + 1, end - q - 1), originX, originY);
      ++images;
      at = end + 2;
    }
  }
  void Decode(const std::string& data, int originX, int originY) {
    std::map<int, std::array<int, 3>> registers;
    std::vector<bool> set(pixels.size(), false);
    int lastX = -1, lastY = -1;
    int colour = 0, x = 0, band = 0, repeat = 1;
    bool bandHasData = false;
    for (std::size_t i = 0; i < data.size(); ++i) {
      const char c = data[i];
      if (c == '"') {  // raster attributes: skipped
        while (i + 1 < data.size() && (std::isdigit(static_cast<unsigned char>(data[i + 1])) || data[i + 1] == ';')) ++i;
      } else if (c == '#') {
        int values[5] = {0, 0, 0, 0, 0}, n = 0;
        std::size_t j = i + 1;
        while (j < data.size() && n < 5) {
          std::size_t k = j;
          while (k < data.size() && std::isdigit(static_cast<unsigned char>(data[k]))) ++k;
          values[n++] = std::stoi(data.substr(j, k - j));
          if (k < data.size() && data[k] == ';') j = k + 1;
          else { j = k; break; }
        }
        colour = values[0];
        if (n == 5) {
          ASSERT_EQ(values[1], 2);
          registers[colour] = {values[2] * 255 / 100, values[3] * 255 / 100, values[4] * 255 / 100};
        }
        i = j - 1;
      } else if (c == '!') {
        std::size_t k = i + 1;
        while (std::isdigit(static_cast<unsigned char>(data[k]))) ++k;
        repeat = std::stoi(data.substr(i + 1, k - i - 1));
        i = k - 1;
      } else if (c == '$') {
        x = 0;
      } else if (c == '-') {
        if (bandHasData) ++bandsDrawn;
        bandHasData = false;
        x = 0;
        ++band;
      } else if (c >= '?' && c <= '~') {
        const int bits = c - '?';
        for (int r = 0; r < repeat; ++r, ++x) {
          for (int b = 0; b < 6; ++b) {
            if (!(bits & (1 << b))) continue;
            const int px = originX + x, py = originY + band * 6 + b;
            ASSERT_TRUE(px < width && py < height) << px << "," << py;
            ASSERT_TRUE(registers.count(colour)) << "register " << colour << " used before it is set";
            pixels[static_cast<std::size_t>(py * width + px)] = registers[colour];
            set[static_cast<std::size_t>(py * width + px)] = true;
            lastX = std::max(lastX, px);
            lastY = std::max(lastY, py);
          }
        }
        bandHasData = bandHasData || bits != 0;
        repeat = 1;
      }
    }
    if (bandHasData) ++bandsDrawn;
    if (!paintsUnset) return;
    for (int y = originY; y <= lastY; ++y) {
      for (int x = originX; x <= lastX; ++x) {
        if (!set[static_cast<std::size_t>(y * width + x)]) pixels[static_cast<std::size_t>(y * width + x)] = {0, 0, 0};
      }
    }
  }
  std::array<int, 3> At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

struct FitCase {
  int columns, rows, cw, ch;
  PixelLayout expected;
};

TEST(PixelLayout, LargestFourToThreeCentredFromACell) {
  for (const FitCase& c : std::vector<FitCase>{
           {80, 30, 8, 16, {0, 0, 0, 0, 640, 480, 8, 16}},      // exactly 640 x 480
           {200, 60, 8, 16, {20, 0, 0, 0, 1280, 960, 8, 16}},   // a wide window: bars left and right
           {80, 50, 8, 16, {0, 10, 0, 0, 640, 480, 8, 16}},     // a tall one: bars above and below
           {100, 30, 9, 17, {12, 0, 2, 0, 680, 510, 9, 17}},    // the picture starts 2 pixels into its cell
           {0, 24, 8, 16, {}},                            // no room
       }) {
    const PixelLayout l = PixelLayout::Fit(c.columns, c.rows, c.cw, c.ch);
    EXPECT_EQ(l, c.expected) << c.columns << "x" << c.rows << " cells of " << c.cw << "x" << c.ch << ": " << l.column
                             << "," << l.row << " +" << l.padLeft << "+" << l.padTop << " " << l.width << "x" << l.height;
    if (l.height > 0) {
      EXPECT_NEAR(static_cast<double>(l.width) / l.height, 4.0 / 3.0, 0.01);
    }
  }
}

// Registers are percentages: each 6-bit value within 1 % of full scale, 0 and 63 exact.
TEST(SixelPercent, WithinOnePercentOfTheDacValue) {
  EXPECT_EQ(SixelPercent(0), 0);
  EXPECT_EQ(SixelPercent(63), 100);
  for (int v = 0; v < 64; ++v) {
    EXPECT_LE(std::abs(SixelPercent(static_cast<uint8_t>(v)) / 100.0 - v / 63.0), 0.01) << v;
  }
}

// Every pixel of the layout shows its source pixel's colour as sixel's percentages carry it.
void ExpectPicture(const SixelScreen& screen, const TellingPicture& t, const PixelLayout& layout, int cw, int ch) {
  const int left = layout.column * cw + layout.padLeft, top = layout.row * ch + layout.padTop;
  for (int y = 0; y < layout.height; ++y) {
    for (int x = 0; x < layout.width; ++x) {
      const int sx = (2 * x + 1) * 320 / (2 * layout.width), sy = (2 * y + 1) * 200 / (2 * layout.height);
      const auto& dac = t.dac[t.pixels[static_cast<std::size_t>(sy * 320 + sx)]];
      const std::array<int, 3> expected{SixelPercent(dac[0]) * 255 / 100, SixelPercent(dac[1]) * 255 / 100,
                                        SixelPercent(dac[2]) * 255 / 100};
      ASSERT_EQ(screen.At(left + x, top + y), expected) << x << "," << y;
    }
  }
}

TEST(SixelRenderer, DrawsEveryPixelAtItsPlaceInItsColour) {
  // Also with the left quarter in stripes where, of the three source rows a band shows, the
  // upper two, the lower two, the outer two or all three are alike.
  TellingPicture mixed;
  for (int y = 0; y < kPictureHeight; ++y) {
    for (int x = 0; x < 80; ++x) {
      const int kinds[4] = {y / 2, (y + 1) / 2, y % 2 ? 100 + y % 100 : 7, y / 3};
      mixed.pixels[static_cast<std::size_t>(y * kPictureWidth + x)] = static_cast<uint8_t>(kinds[x / 2 % 4]);
    }
  }
  for (const TellingPicture& t : {TellingPicture{}, mixed}) {
    const PixelLayout layout = PixelLayout::Fit(100, 30, 9, 17);  // 680 x 510, 2 pixels into cell 12
    SixelRenderer sixel;
    std::string out;
    sixel.Render(t.View(), layout, out);
    SixelScreen screen(900, 680);
    screen.Show(out, 9, 17);
    ASSERT_EQ(screen.images, 1);
    ExpectPicture(screen, t, layout, 9, 17);
    const int left = layout.column * 9 + layout.padLeft, top = layout.row * 17 + layout.padTop;
    // Nothing outside the picture: its bars stay the screen's own.
    EXPECT_EQ(screen.At(left - 1, top + 10)[0], -1);
    EXPECT_EQ(screen.At(left + layout.width, top + 10)[0], -1);
    EXPECT_EQ(screen.At(left + 10, top + layout.height)[0], -1);
  }
}

// What changed, and no more, in both ways: xterm's one image with holes, and images of the
// changed cells for a terminal that paints what an image leaves unset.
TEST(SixelRenderer, SendsOnlyWhatChanged) {
  for (const bool holes : {true, false}) {
    TellingPicture t;
    const PixelLayout layout = PixelLayout::Fit(80, 30, 8, 16);  // 640 x 480: 80 bands
    SixelRenderer sixel(holes);
    std::string first;
    sixel.Render(t.View(), layout, first);
    SixelScreen screen(640, 480, !holes);
    screen.Show(first, 8, 16);
    EXPECT_EQ(screen.bandsDrawn, 80);
    EXPECT_EQ(screen.images, 1);

    // Nothing changed: nothing sent.
    std::string same;
    sixel.Render(t.View(), layout, same);
    EXPECT_TRUE(same.empty());

    // One pixel (source row 100: image rows 240 and 241) and one colour used only on row 150
    // (image rows 360 to 362).
    t.pixels[100 * 320 + 7] = 255;
    t.dac[150] = {1, 2, 3};
    std::string delta;
    sixel.Render(t.View(), layout, delta);
    screen.bandsDrawn = screen.images = 0;
    screen.Show(delta, 8, 16);
    if (holes) {
      EXPECT_EQ(screen.images, 1);
      EXPECT_EQ(screen.bandsDrawn, 2);
    } else {
      // The cell of the pixel, and the row of cells of the colour: three bands each.
      EXPECT_EQ(screen.images, 2);
      EXPECT_EQ(screen.bandsDrawn, 6);
    }
    EXPECT_LT(delta.size() * 20, first.size());
    // The screen now shows the new picture, every pixel of it.
    SixelRenderer fresh;
    std::string whole;
    fresh.Render(t.View(), layout, whole);
    SixelScreen expected(640, 480, !holes);
    expected.Show(whole, 8, 16);
    EXPECT_EQ(screen.pixels, expected.pixels) << (holes ? "with holes" : "in cells");

    // Invalidated (after a resize or a clear): all of it again.
    sixel.Invalidate();
    std::string again;
    sixel.Render(t.View(), layout, again);
    EXPECT_EQ(again, whole);
  }
}

// A sprite moving over a background whose colours cycle: the whole picture is sent again, the
// parts of its bands the sprite left alone as they were kept, the rest encoded anew; side by
// side they must still draw every pixel where it belongs, in its new colour.
TEST(SixelRenderer, KeptPartsOfBandsAndNewOnesMakeThePicture) {
  for (const bool holes : {true, false}) {
    const PixelLayout layout = PixelLayout::Fit(100, 30, 9, 17);  // 680 x 510, padded
    TellingPicture t;
    SixelRenderer sixel(holes);
    std::string out;
    sixel.Render(t.View(), layout, out);
    for (int frame = 0; frame < 3; ++frame) {
      for (int y = 60; y < 100; ++y) {
        for (int x = 150 + frame * 30; x < 190 + frame * 30; ++x) {
          t.pixels[static_cast<std::size_t>(y * kPictureWidth + x)] = static_cast<uint8_t>(7 + (x + y + frame) % 5);
        }
      }
      for (auto& rgb : t.dac) rgb = {static_cast<uint8_t>((rgb[0] + 1) % 64), rgb[1], rgb[2]};
      out.clear();
      sixel.Render(t.View(), layout, out);
      SixelScreen screen(900, 680, !holes);
      screen.Show(out, 9, 17);
      ExpectPicture(screen, t, layout, 9, 17);
      if (HasFailure()) return;
    }
  }
}

// In cells, changes near each other go as one image (another image's head costs more than the
// few unchanged cells between them), and changes far apart as images of their own; either way
// the screen shows the new picture.
TEST(SixelRenderer, JoinsNearbyChangesIntoOneImage) {
  struct Case {
    const char* what;
    std::vector<std::array<int, 2>> pixels;  // source x, y
    int images;
  };
  // 640 x 480 in cells of 8 x 16: a source pixel is 2 x 2.4 image pixels, a cell 4 x 6.7.
  const Case cases[] = {
      {"two cells apart in a row", {{40, 100}, {48, 100}}, 1},
      {"in cell rows one above the other", {{40, 100}, {40, 107}}, 1},
      {"far apart", {{10, 20}, {300, 180}}, 2},
  };
  for (const Case& c : cases) {
    const PixelLayout layout = PixelLayout::Fit(80, 30, 8, 16);
    TellingPicture t;
    SixelRenderer sixel;
    std::string out;
    sixel.Render(t.View(), layout, out);
    SixelScreen screen(640, 480, true);
    screen.Show(out, 8, 16);
    for (const auto& p : c.pixels) t.pixels[static_cast<std::size_t>(p[1] * kPictureWidth + p[0])] = 255;
    out.clear();
    sixel.Render(t.View(), layout, out);
    screen.images = 0;
    screen.Show(out, 8, 16);
    EXPECT_EQ(screen.images, c.images) << c.what;
    SixelRenderer fresh;
    std::string whole;
    fresh.Render(t.View(), layout, whole);
    SixelScreen expected(640, 480, true);
    expected.Show(whole, 8, 16);
    EXPECT_EQ(screen.pixels, expected.pixels) << c.what;
  }
}

// The colours most used get the registers of fewest digits; a blank first picture (the screen
// before the animation's first frame) is numbered again once the animation shows, and that
// picture is drawn whole, so that no pixel is left with a register that now means another colour.
TEST(SixelRenderer, NumbersRegistersByUse) {
  for (const bool holes : {true, false}) {
    const PixelLayout layout = PixelLayout::Fit(80, 30, 8, 16);
    TellingPicture t;
    for (int x = 0; x < kPictureWidth; ++x) {
      for (int y = 0; y < 150; ++y) t.pixels[static_cast<std::size_t>(y * kPictureWidth + x)] = 250;
    }
    const auto definition = [&](int reg, int index) {
      const auto& rgb = t.dac[static_cast<std::size_t>(index)];
      return "#" + std::to_string(reg) + ";2;" + std::to_string(SixelPercent(rgb[0])) + ";" +
             std::to_string(SixelPercent(rgb[1])) + ";" + std::to_string(SixelPercent(rgb[2]));
    };
    SixelRenderer fresh(holes);
    std::string whole;
    fresh.Render(t.View(), layout, whole);
    EXPECT_NE(whole.find(definition(0, 250)), std::string::npos);

    TellingPicture blank;
    blank.pixels.fill(0);
    SixelRenderer sixel(holes);
    std::string out;
    sixel.Render(blank.View(), layout, out);
    SixelScreen screen(640, 480, !holes);
    screen.Show(out, 8, 16);
    for (int n = 1;; ++n) {
      ASSERT_LE(n, 16) << "never numbered again";
      out.clear();
      sixel.Render(t.View(), layout, out);
      screen.images = screen.bandsDrawn = 0;
      screen.Show(out, 8, 16);
      if (out.find(definition(0, 250)) != std::string::npos) break;
    }
    EXPECT_EQ(screen.images, 1);
    EXPECT_EQ(screen.bandsDrawn, 80);
    SixelScreen expected(640, 480, !holes);
    expected.Show(whole, 8, 16);
    EXPECT_EQ(screen.pixels, expected.pixels) << (holes ? "with holes" : "in cells");
  }
}

// A kitty graphics command: its keys and its data, inflated.
struct KittyCommand {
  std::map<std::string, std::string> keys;
  std::string data;
};

std::string FromBase64(const std::string& text) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = std::strchr(digits, c);
    if (c == '=' || !at || !c) continue;
    buffer = buffer << 6 | static_cast<uint32_t>(at - digits);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::vector<KittyCommand> KittyCommands(const std::string& out) {
  std::vector<KittyCommand> commands;
  std::string payload;
  std::size_t at = 0;
  while ((at = out.find("\x1b_G", at)) != std::string::npos) {
    const std::size_t semicolon = out.find(';', at), end = out.find("\x1b\\", at);
    std::map<std::string, std::string> keys;
    std::string control = out.substr(at + 3, semicolon - at - 3);
    for (std::size_t p = 0; p < control.size();) {
      const std::size_t comma = control.find(',', p);
      const std::string pair = control.substr(p, comma - p);
      keys[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
      if (comma == std::string::npos) break;
      p = comma + 1;
    }
    payload += out.substr(semicolon + 1, end - semicolon - 1);
    if (keys["m"] == "1" && !commands.empty() && keys.size() == 1) {
      at = end + 2;
      continue;
    }
    if (keys.size() > 1 || commands.empty()) commands.push_back({keys, {}});
    if (keys["m"] == "0") {
      const std::string raw = FromBase64(payload);
      std::string inflated(8 << 20, '\0');
      uLongf length = inflated.size();
      if (!raw.empty()) {
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &length,
                             reinterpret_cast<const Bytef*>(raw.data()), raw.size()),
                  Z_OK);
        inflated.resize(length);
        commands.back().data = inflated;
      }
      payload.clear();
    }
    at = end + 2;
  }
  return commands;
}

TEST(KittyRenderer, WholeImageThenTheChangedRectangleInExactColours) {
  TellingPicture t;
  const PixelLayout layout = PixelLayout::Fit(80, 30, 8, 16);
  KittyRenderer kitty(false);
  std::string first;
  kitty.Render(t.View(), layout, first);
  std::vector<KittyCommand> c = KittyCommands(first);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].keys["a"], "T");
  EXPECT_EQ(c[0].keys["s"], "640");
  EXPECT_EQ(c[0].keys["v"], "480");
  EXPECT_EQ(c[0].keys["o"], "z");
  ASSERT_EQ(c[0].data.size(), 640u * 480 * 3);
  // Every pixel the 8-bit widening of its DAC colour, at its place.
  for (int y = 0; y < 480; y += 7) {
    for (int x = 0; x < 640; x += 5) {
      const int sy = (2 * y + 1) * 200 / 960;  // the source row under the pixel's centre
      const Rgb want = DacColour(t.dac, t.pixels[static_cast<std::size_t>(sy * 320 + x / 2)]);
      const auto* got = reinterpret_cast<const uint8_t*>(c[0].data.data()) + (y * 640 + x) * 3;
      ASSERT_EQ((Rgb{got[0], got[1], got[2]}), want) << x << "," << y;
    }
  }

  // A 10 x 5 patch at (20, 30): the image pixels that show it, no more (in two rectangles: it
  // crosses from one strip of source rows into the next), then the frame shown again.
  for (int y = 30; y < 35; ++y) {
    for (int x = 20; x < 30; ++x) t.pixels[static_cast<std::size_t>(y * 320 + x)] = 255;
  }
  std::string delta;
  kitty.Render(t.View(), layout, delta);
  c = KittyCommands(delta);
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c.back().keys["a"], "a");
  int x0 = 640, y0 = 480, x1 = 0, y1 = 0, area = 0;
  const Rgb patch = DacColour(t.dac, 255);
  for (std::size_t i = 0; i + 1 < c.size(); ++i) {
    EXPECT_EQ(c[i].keys["a"], "f");
    EXPECT_EQ(c[i].keys["r"], "1");
    const int x = std::stoi(c[i].keys["x"]), y = std::stoi(c[i].keys["y"]);
    const int w = std::stoi(c[i].keys["s"]), h = std::stoi(c[i].keys["v"]);
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x + w);
    y1 = std::max(y1, y + h);
    area += w * h;
    // RGBA: the changed pixels opaque; here every pixel of the rectangles is one.
    EXPECT_EQ(c[i].keys["f"], "32");
    ASSERT_EQ(c[i].data.size(), static_cast<std::size_t>(w * h * 4));
    for (std::size_t p = 0; p < c[i].data.size(); p += 4) {
      ASSERT_EQ((Rgb{static_cast<uint8_t>(c[i].data[p]), static_cast<uint8_t>(c[i].data[p + 1]),
                     static_cast<uint8_t>(c[i].data[p + 2])}),
                patch);
      ASSERT_EQ(static_cast<uint8_t>(c[i].data[p + 3]), 255);
    }
  }
  EXPECT_EQ(x0, 40);
  EXPECT_EQ(y0, 72);
  EXPECT_EQ(x1, 60);
  EXPECT_EQ(y1, 84);
  EXPECT_EQ(area, 20 * 12);
  EXPECT_LT(delta.size() * 20, first.size());

  // The whole palette changed: the whole image again, as that is smaller than a rectangle of it.
  for (auto& entry : t.dac) entry = {static_cast<uint8_t>(63 - entry[0]), entry[1], entry[2]};
  std::string all;
  kitty.Render(t.View(), layout, all);
  c = KittyCommands(all);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].keys["a"], "T");
  // Leaving the picture takes the image away.
  EXPECT_EQ(kitty.Clear(), "\x1b_Ga=d,d=A,q=2\x1b\\");
}

TEST(KittyRenderer, ThroughTmuxEachCommandIsWrapped) {
  const TellingPicture t;
  KittyRenderer kitty(true);
  std::string out;
  kitty.Render(t.View(), PixelLayout::Fit(40, 15, 8, 16), out);
  ASSERT_TRUE(out.find("\x1bPtmux;\x1b\x1b_G") != std::string::npos);
  // No Esc of the image's own is left single inside a wrapper: tmux would end it there.
  for (std::size_t at = out.find("\x1bPtmux;"); at != std::string::npos; at = out.find("\x1bPtmux;", at + 1)) {
    const std::size_t end = out.find("\x1b\\", at + 7);
    for (std::size_t i = at + 7; i < end; ++i) {
      if (out[i] != '\x1b') continue;
      ASSERT_EQ(out[i + 1], '\x1b') << i;
      ++i;
    }
  }
}

TEST(ItermRenderer, OneInlinePngOfTheLayoutsSize) {
  const TellingPicture t;
  ItermRenderer iterm(false);
  std::string out;
  iterm.Render(t.View(), PixelLayout::Fit(100, 30, 9, 17), out);
  const std::size_t at = out.find("\x1b]1337;File=inline=1;");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(out.find("width=682px;height=510px;preserveAspectRatio=0:", at), std::string::npos);
  const std::size_t colon = out.find(':', at), end = out.find('\a', at);
  const std::string png = FromBase64(out.substr(colon + 1, end - colon - 1));
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  std::string again;
  iterm.Render(t.View(), PixelLayout::Fit(100, 30, 9, 17), again);
  EXPECT_TRUE(again.empty());
}

TEST(Base64, StandardAlphabetAndPadding) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64(std::string_view("\xff\xfe\xfd\x00", 4)), "//79AA==");
}

}  // namespace
}  // namespace fliplay::host
