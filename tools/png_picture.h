#pragma once

#include <filesystem>
#include <string>

#include "fli_writer.h"

namespace fliplay::tools {

// Reads an indexed-colour PNG of 320 x 200 pixels (bit depth 1 to 8) into a picture: its palette
// indices, and its palette brought from 8 to 6 bits per component (entries the PNG does not
// have stay black). Throws std::runtime_error with a message that names the file and what is
// wrong with it.
Picture ReadPngPicture(const std::filesystem::path& file);

}  // namespace fliplay::tools
