// Measures the terminal front-end's encoders on recorded frames (a folder of the PNGs that
// --record writes): for sixel (runs of changed cells as images, and xterm's one image with
// holes), kitty and half blocks at 640 x 480 (80 x 30 cells of 8 x 16),
// the bytes of each frame as sent (only what changed) and as a whole frame, and the encoding
// time a frame. Built with libsixel, it encodes the same scaled frames with libsixel's own
// encoder (the palette given, no diffusion) beside ours, which is what decided for our own.
//   terminal_encode FRAMES_DIR [--digest] [ENCODER...]
// Prints one line per encoder: name frames delta_bytes_per_frame whole_bytes_per_frame us_per_frame;
// with --digest, a digest of each encoder's output on standard error. ENCODER names limit the run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/frontends/terminal_graphics.h"
#include "host/frontends/terminal_render.h"
#include "png_picture.h"

#ifdef FLIPLAY_HAVE_LIBSIXEL
#include <sixel.h>
#endif

namespace {

using namespace fliplay;
using Clock = std::chrono::steady_clock;

struct Frame {
  std::vector<uint8_t> pixels;
  machine::Palette dac{};
  host::Picture View() const {
    return {std::span<const uint8_t, host::kPicturePixels>(pixels.data(), host::kPicturePixels), dac};
  }
};

void Report(const char* name, std::size_t frames, double delta, double whole, double microseconds) {
  std::printf("%s %zu %.0f %.0f %.1f\n", name, frames, delta, whole, microseconds);
}

// Which encoders to measure (all when none is named), and whether to print a digest of what each
// sends: a change to an encoder that should not change its output shows here first.
std::vector<std::string> only;
bool digests = false;

bool Wanted(const char* name) { return only.empty() || std::find(only.begin(), only.end(), name) != only.end(); }

// FNV-1a over the bytes sent, frame after frame.
uint64_t Digest(uint64_t h, const std::string& bytes) {
  for (const char c : bytes) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
  return h;
}

template <typename Encode, typename Invalidate>
void Measure(const char* name, const std::vector<Frame>& frames, Encode encode, Invalidate invalidate) {
  if (!Wanted(name)) return;
  // The fastest of three runs through the frames: what a loaded machine adds is left out.
  double deltaBytes = 0, wholeBytes = 0, us = 0;
  for (int run = 0; run < 3; ++run) {
    invalidate();
    deltaBytes = 0;
    const auto start = Clock::now();
    for (const Frame& f : frames) {
      std::string out;
      encode(f, out);
      deltaBytes += static_cast<double>(out.size());
    }
    const double t = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / frames.size();
    us = run == 0 ? t : std::min(us, t);
  }
  if (digests) {
    invalidate();
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const Frame& f : frames) {
      std::string out;
      encode(f, out);
      h = Digest(h, out);
    }
    std::fprintf(stderr, "digest %s %016llx\n", name, static_cast<unsigned long long>(h));
  }
  for (const Frame& f : frames) {
    std::string out;
    invalidate();
    encode(f, out);
    wholeBytes += static_cast<double>(out.size());
  }
  Report(name, frames.size(), deltaBytes / frames.size(), wholeBytes / frames.size(), us);
}

#ifdef FLIPLAY_HAVE_LIBSIXEL
int Append(char* data, int size, void* priv) {
  static_cast<std::string*>(priv)->append(data, static_cast<std::size_t>(size));
  return 0;
}

void MeasureLibsixel(const std::vector<Frame>& frames, const host::PixelLayout& layout) {
  const host::PixelScale scale(layout);
  std::vector<uint8_t> scaled(static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.height));
  double bytes = 0;
  const auto start = Clock::now();
  for (const Frame& f : frames) {
    for (int y = 0; y < layout.height; ++y) {
      const uint8_t* row = f.pixels.data() + scale.sourceY[static_cast<std::size_t>(y)] * host::kPictureWidth;
      for (int x = 0; x < layout.width; ++x) {
        scaled[static_cast<std::size_t>(y * layout.width + x)] = row[scale.sourceX[static_cast<std::size_t>(x)]];
      }
    }
    unsigned char palette[256 * 3];
    for (int i = 0; i < 256; ++i) {
      const host::Rgb c = host::DacColour(f.dac, static_cast<uint8_t>(i));
      std::copy(c.begin(), c.end(), palette + 3 * i);
    }
    std::string out;
    sixel_output_t* output = nullptr;
    sixel_dither_t* dither = nullptr;
    if (SIXEL_FAILED(sixel_output_new(&output, Append, &out, nullptr)) ||
        SIXEL_FAILED(sixel_dither_new(&dither, 256, nullptr))) {
      std::fprintf(stderr, "libsixel: no encoder\n");
      return;
    }
    sixel_dither_set_palette(dither, palette);
    sixel_dither_set_diffusion_type(dither, SIXEL_DIFFUSE_NONE);
    sixel_dither_set_pixelformat(dither, SIXEL_PIXELFORMAT_PAL8);
    sixel_encode(scaled.data(), layout.width, layout.height, 1, dither, output);
    sixel_dither_unref(dither);
    sixel_output_unref(output);
    bytes += static_cast<double>(out.size());
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / frames.size();
  Report("libsixel-whole", frames.size(), bytes / frames.size(), bytes / frames.size(), us);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: terminal_encode FRAMES_DIR [--digest] [ENCODER...]\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--digest") digests = true;
    else only.emplace_back(argv[i]);
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Frame> frames;
  for (const auto& file : files) {
    const tools::Picture p = tools::ReadPngPicture(file);
    Frame f;
    f.pixels = p.pixels;
    f.dac = p.palette;
    frames.push_back(std::move(f));
  }
  if (frames.empty()) {
    std::fprintf(stderr, "terminal_encode: no frames in %s\n", argv[1]);
    return 1;
  }
  const host::PixelLayout layout = host::PixelLayout::Fit(80, 30, 8, 16);
  host::SixelRenderer sixel;
  Measure("sixel", frames, [&](const Frame& f, std::string& out) { sixel.Render(f.View(), layout, out); },
          [&] { sixel.Invalidate(); });
  host::SixelRenderer holes(true);
  Measure("sixel-xterm", frames, [&](const Frame& f, std::string& out) { holes.Render(f.View(), layout, out); },
          [&] { holes.Invalidate(); });
  host::KittyRenderer kitty(false);
  Measure("kitty", frames, [&](const Frame& f, std::string& out) { kitty.Render(f.View(), layout, out); },
          [&] { kitty.Invalidate(); });
  host::PictureRenderer blocks;
  Measure("blocks", frames,
          [&](const Frame& f, std::string& out) { blocks.Render(f.View(), 80, 30, host::TerminalColours::TrueColour, out); },
          [&] { blocks.Invalidate(); });
#ifdef FLIPLAY_HAVE_LIBSIXEL
  if (Wanted("libsixel-whole")) MeasureLibsixel(frames, layout);
#endif
  return 0;
}
