#pragma once

#include <cstdint>

#include "pc/short_string.h"

namespace fliplay::player {

// The player's module-level variables, shared by the command line, the start-up checks, the
// frame source and the playback loop.
struct PlayerState {
  bool UseXms = true;
  bool CheckVideo = true;
  int16_t Speed = 0;
  pc::ShortString<2> SpeedText;
  pc::ShortString<13> FileName;
};
inline PlayerState Player;

// UpperCase: a to z become A to Z; every other byte stays.
pc::ShortString<255> UpperCase(std::string_view text);

// Reads the command line and settles the options and the file name, or ends the program.
void ParseCommandLine();

// The program's entry: the console takes over, the command line is read, and the player runs.
void Main();

}  // namespace fliplay::player
