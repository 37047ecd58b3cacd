#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fli_writer.h"
#include "flc_reader.h"

// Conversion of an FLC animation (or an FLI, to write it again) into an FLI that the player
// plays: an FLC's frames decoded by our reader, brought to 320 x 200 and 6-bit colours; an FLI's
// taken as the player shows them (played_frames.h); both written by our writer. A plain function
// over the file's bytes, for flimake and the web page alike.
namespace fliplay::tools {

// How a picture of another size becomes 320 x 200. Border pixels are colour 0, the colour
// FLI_BLACK clears to.
enum class FitMode {
  None,    // only a 320 x 200 picture is taken
  Center,  // pixel for pixel, centred: a larger picture loses its edges, a smaller one is bordered
  Crop,    // pixel for pixel from the top left corner: what passes the right or bottom edge is cut
  Scale,   // scaled by the nearest pixel to fit whole, at the same aspect, centred
};

struct ConvertResult {
  enum class Status {
    Converted,
    NeedsFit,    // the picture is not 320 x 200 and no fit was chosen
    Unreadable,  // the reader or the writer cannot take the file
  };
  Status status = Status::Unreadable;
  Bytes fli;                       // Converted: the FLI file
  std::string message;             // otherwise: why, in one line
  std::vector<std::string> notes;  // Converted: what changed on the way (colours, speed)
  FlcHeader source;                // the header read, when it could be
  uint32_t frames = 0;             // pictures written, the ring frame not counted
  uint16_t speed = 0;              // the FLI header's speed, 1/70 s
  uint32_t roundedEntries = 0;     // palette entries whose 8-bit colour is not exact in 6 bits
};

ConvertResult ConvertToFli(std::span<const uint8_t> file, FitMode fit);

// 8 bits to the VGA's 6: exact where the low two bits are zero, else the nearest.
uint8_t SixBitComponent(uint8_t v);
// Milliseconds a frame to the FLI header's 1/70 s, rounded, at least 1.
uint32_t SpeedUnitsFromMs(uint32_t ms);
// The 320 x 200 picture that `fit` makes of a picture of another size.
std::vector<uint8_t> FitPicture(const FlcPicture& picture, FitMode fit);

// "center", "crop", "scale"; FitMode::None for anything else.
FitMode FitModeNamed(std::string_view name);

}  // namespace fliplay::tools
