#include "host/picture.h"

#include "machine/machine.h"

namespace fliplay::host {

Picture PictureOf(machine::Machine& m) {
  // A000h:0000h plus 64000 bytes lies well inside the 1 MB address space.
  const uint8_t* window = m.Mem().Segment(machine::Video::kGraphicsSegment);
  return {std::span<const uint8_t, kPicturePixels>(window, kPicturePixels), m.Vid().Dac()};
}

}  // namespace fliplay::host
