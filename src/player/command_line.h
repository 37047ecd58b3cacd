#pragma once

#include <string_view>

#include "pc/short_string.h"

// The program's rules for its command line that the host and the tools also need: they call
// these rather than say them again.
namespace fliplay::player {

// Whether a command-line word is an option: the options come first, and the first word that is
// not one is the file name.
inline bool IsOption(std::string_view word) { return word.starts_with('-'); }

// UpperCase: a to z become A to Z; every other byte stays.
pc::ShortString<255> UpperCase(std::string_view text);

// The FileName the program holds for its file argument: UpperCase of it cut to 13 characters,
// then ".FLI" when it has no dot, cut again.
pc::ShortString<13> FileNameOf(std::string_view argument);

// Reads the command line and settles the options and the file name, or ends the program.
void ParseCommandLine();

}  // namespace fliplay::player
