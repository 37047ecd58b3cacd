#pragma once

#include "fli_writer.h"

namespace fliplay::tools {

// The bundled demo: a plasma whose palette cycles, a shaded ball bouncing over it, a title card
// cut in on black, and the scene coming back as a raw picture. Over its run it uses every chunk
// type the player knows: palette changes, line deltas, black, byte runs and a raw copy.
Bytes MakeDemoAnimation();

}  // namespace fliplay::tools
