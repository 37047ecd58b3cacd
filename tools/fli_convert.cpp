/*
 * Turns an FLC, or an FLI, into a new FLI of 320 x 200 pictures. An FLI is rebuilt from what the
 * player shows of it, while an FLC is decoded frame by frame, fitted to the screen, reduced to
 * 6-bit colours and handed to an AnimationWriter. The writer gets its pictures in playing order,
 * and Finish comes last, with the speed. Faults travel as FlcError and end in ConvertToFli as a
 * status and a message in the result.
 */
#include "fli_convert.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "played_frames.h"
#include "player/player.h"

namespace fliplay::tools {
namespace {

// The FLI header's speed is a word, but the player's wait is a 16-bit signed product of it: a
// longer FLC delay is written as the longest speed the player takes (504).
constexpr uint32_t kLongestSpeed = std::numeric_limits<int16_t>::max() / player::kClockUnitsPerSpeedUnit;
// An FLC header's frame count is a word and could reach 65535, so ConvertToFli checks it against
// this before decoding.
constexpr uint32_t kMostPictures = 32767;

std::string SizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// One axis of the nearest-pixel scale: output position i of `to` takes source position
// floor((i + 1/2) x from / to).
int Nearest(int i, int from, int to) { return static_cast<int>((int64_t{2} * i + 1) * from / (int64_t{2} * to)); }

}  // namespace

// Rounds to the nearest of 64 levels: 5 gives 7 >> 2 = 1, 6 gives 8 >> 2 = 2. Without the cap, 254
// and 255 would give 64, one past the range. Multiples of 4 convert exactly.
uint8_t SixBitComponent(uint8_t v) { return static_cast<uint8_t>(std::min(63, (v + 2) >> 2)); }

// Rounds to the nearest 1/70 s: 100 ms gives 7500 / 1000 = 7. The product is 64-bit because a
// large ms x 70 overflows 32 bits; 0 to 7 ms would give 0 and are raised to 1.
uint32_t SpeedUnitsFromMs(uint32_t ms) { return std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t{ms} * 70 + 500) / 1000)); }

// An unknown name gives None, so the caller can't tell a misspelt mode from no choice by the
// result alone.
FitMode FitModeNamed(std::string_view name) {
  if (name == "center") return FitMode::Center;
  if (name == "crop") return FitMode::Crop;
  if (name == "scale") return FitMode::Scale;
  return FitMode::None;
}

std::vector<uint8_t> FitPicture(const FlcPicture& p, FitMode fit) {
  // What the picture does not cover stays index 0, so borders take whatever colour the frame's
  // palette has there.
  std::vector<uint8_t> out(kPictureBytes, 0);
  const auto put = [&](int x0, int y0, int w, int h, auto source) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int ox = x0 + x, oy = y0 + y;
        if (ox < 0 || ox >= kWidth || oy < 0 || oy >= kHeight) continue;
        out[std::size_t(oy) * kWidth + std::size_t(ox)] = source(x, y);
      }
    }
  };
  const auto pixel = [&](int x, int y) { return p.pixels[std::size_t(y) * std::size_t(p.width) + std::size_t(x)]; };
  switch (fit) {
    case FitMode::None:
    case FitMode::Crop: put(0, 0, std::min(p.width, kWidth), std::min(p.height, kHeight), pixel); break;
    case FitMode::Center: {
      // Only the part that lands on the screen is visited.
      const int x0 = (kWidth - p.width) / 2, y0 = (kHeight - p.height) / 2;
      // A 640-wide picture has x0 = -160, so 160 source columns are passed over and min(480, 320)
      // = 320 are drawn from column 0. A 100-wide one has x0 = 110 and sx = 0.
      const int sx = std::max(0, -x0), sy = std::max(0, -y0);
      put(x0 + sx, y0 + sy, std::min(p.width - sx, kWidth), std::min(p.height - sy, kHeight),
          [&](int x, int y) { return pixel(x + sx, y + sy); });
      break;
    }
    case FitMode::Scale: {
      // The largest size of the same aspect that fits, one side filling the screen.
      int w = kWidth, h = kHeight;
      // Cross-multiplying compares the aspects without fractions. 640 x 480 gives 128000 against
      // 153600, so the height is filled and w = 128240 / 480 = 267, with 26 columns left free on
      // the left. The minimum of 1 keeps a strip such as 4096 x 1 from vanishing.
      if (int64_t{p.width} * kHeight > int64_t{p.height} * kWidth) {
        h = std::max<int>(1, static_cast<int>((int64_t{p.height} * kWidth + p.width / 2) / p.width));
      } else {
        w = std::max<int>(1, static_cast<int>((int64_t{p.width} * kHeight + p.height / 2) / p.height));
      }
      put((kWidth - w) / 2, (kHeight - h) / 2, w, h,
          [&](int x, int y) { return pixel(Nearest(x, p.width, w), Nearest(y, p.height, h)); });
      break;
    }
  }
  return out;
}

namespace {

// An FLI is written again from the pictures the player shows of it, at its own speed.
void RewriteFli(std::span<const uint8_t> file, const FlcHeader& h, ConvertResult& result) {
  const uint32_t pictures = std::max<uint32_t>(h.frames, 1);
  AnimationWriter writer;
  const PlayedRun run = PlayFrames(file, pictures, [&](const Picture& p) { writer.Add(p); });
  if (!run.fault.empty()) throw FlcError("the player failed: " + run.fault);
  // A run can stop early without reporting a fault, so the message quotes the exit status and the
  // player's output, trimmed of line ends to sit inside the brackets.
  if (run.framesTaken < pictures) {
    std::string output = run.output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    throw FlcError("fliplay ends after " + std::to_string(run.framesTaken) + " of its " + std::to_string(pictures) +
                   " frames, with exit status " + std::to_string(run.exitStatus) +
                   (output.empty() ? "" : " (" + output + ")") + "; fliinfo says why");
  }
  result.speed = static_cast<uint16_t>(std::min(h.speed, kLongestSpeed));
  if (h.speed > kLongestSpeed) {
    result.notes.push_back("the header's speed " + std::to_string(h.speed) +
                           " is above the player's longest delay, 504: written as 504");
  }
  result.fli = writer.Finish(result.speed);
  result.frames = pictures;
  result.status = ConvertResult::Status::Converted;
}

}  // namespace

ConvertResult ConvertToFli(std::span<const uint8_t> file, FitMode fit) {
  ConvertResult result;
  try {
    FlcReader reader(file);
    if (!reader.Header().IsFlc()) {
      result.source = reader.Header();
      RewriteFli(file, reader.Header(), result);
      return result;
    }
    const FlcHeader& h = reader.Header();
    // Stored before any frame is decoded, so the result carries the header even when a later frame
    // fails.
    result.source = h;
    const bool screenSize = h.width == kWidth && h.height == kHeight;
    if (!screenSize && fit == FitMode::None) {
      result.status = ConvertResult::Status::NeedsFit;
      result.message = "the picture is " + SizeText(h.width, h.height) +
                       ", not 320 x 200: choose --fit=center, --fit=crop or --fit=scale";
      return result;
    }
    const uint32_t pictures = std::max<uint32_t>(h.frames, 1);
    if (pictures > kMostPictures) {
      throw FlcError("the header counts " + std::to_string(h.frames) + " frames; an FLI holds at most 32767");
    }
    AnimationWriter writer;
    // Marks entries, not occurrences: an entry that is off a multiple of 4 in a hundred frames
    // counts once, whether or not a pixel uses it.
    std::array<bool, 256> rounded{};
    for (uint32_t i = 0; i < pictures; ++i) {
      if (!reader.HasNextFrame()) {
        throw FlcError("the file ends after frame " + std::to_string(i) + "; the header counts " +
                       std::to_string(h.frames) + " frames");
      }
      reader.NextFrame();
      const FlcPicture& p = reader.Picture();
      Picture out;
      out.pixels = screenSize ? p.pixels : FitPicture(p, fit);
      for (int e = 0; e < 256; ++e) {
        for (int c = 0; c < 3; ++c) {
          out.palette[e][c] = SixBitComponent(p.palette[e][c]);
          if (p.palette[e][c] & 3) rounded[e] = true;
        }
      }
      writer.Add(out);
    }
    // The ring frame, when the file has one, is read too: a fault in it is a fault of the file.
    if (reader.HasNextFrame()) reader.NextFrame();
    result.roundedEntries = static_cast<uint32_t>(std::count(rounded.begin(), rounded.end(), true));
    if (h.IsFlc()) {
      // 7200 ms is exactly 504 units and is kept; 7210 ms rounds to 505 and is cut to 504, with a
      // note. The cut comes before the cast to a word, which would otherwise wrap a large value.
      const uint32_t units = SpeedUnitsFromMs(h.speed);
      result.speed = static_cast<uint16_t>(std::min(units, kLongestSpeed));
      if (units > kLongestSpeed) {
        result.notes.push_back("the speed of " + std::to_string(h.speed) +
                               " ms a frame is longer than the player's longest delay, 504/70 s: written as 504");
      }
    } else {
      result.speed = static_cast<uint16_t>(h.speed);
    }
    if (result.roundedEntries > 0) {
      result.notes.push_back(std::to_string(result.roundedEntries) + " of 256 palette entries lost precision: " +
                             "their 8-bit colours were rounded to the VGA's 6 bits");
    }
    if (!screenSize) {
      result.notes.push_back("the picture of " + SizeText(h.width, h.height) + " was fitted to 320 x 200 (" +
                             (fit == FitMode::Center ? "center" : fit == FitMode::Crop ? "crop" : "scale") + ")");
    }
    result.fli = writer.Finish(result.speed);
    result.frames = pictures;
    result.status = ConvertResult::Status::Converted;
  } catch (const FlcError& e) {
    result.status = ConvertResult::Status::Unreadable;
    result.message = e.what();
  } catch (const std::bad_alloc&) {
    result.status = ConvertResult::Status::Unreadable;
    result.message = "out of memory";
  }
  return result;
}

}  // namespace fliplay::tools
