#pragma once

#include <cstdint>

#include "machine/memory.h"
#include "pc/clock.h"
#include "pc/file.h"
#include "pc/program_image.h"
#include "pc/short_string.h"
#include "player/command_line.h"

namespace fliplay::player {

// The player's module-level variables, shared by the command line, the start-up checks, the
// frame source and the playback loop.
struct PlayerState {
  bool UseXms = true;
  bool CheckVideo = true;
  int16_t Speed = 0;
  pc::ShortString<2> SpeedText;
  pc::ShortString<13> FileName;

  // Start-up.
  pc::File AnimationFile;
  machine::FarPtr FrameBuffer;  // 65534 bytes on the heap
  uint16_t FrameCount = 0;

  // Frame source.
  int32_t XmsOffset = 0;
  uint16_t BytesRead = 0;

  // Playback.
  int32_t ChunkBytes = 0;
  uint16_t ChunkCount = 0;
  int32_t LoopPosition = 0;
  uint16_t FrameNumber = 0;
  pc::ClockTime LastTime = 0;
  pc::ClockTime Deadline = 0;
};
inline pc::ImageVariable<PlayerState> Player;

inline constexpr uint16_t kFrameBufferBytes = 65534;

// The wait between frames is the speed (the header's, or -S's) times this many ClockTime units,
// as a 16-bit signed product: a larger one is an overflow.
inline constexpr int16_t kClockUnitsPerSpeedUnit = 65;

// The start-up checks: from a settled command line to a ready player, or the end of the program.
void StartUp();
// The playback loop; ends the program.
[[noreturn]] void Playback();

// The program's entry: the console takes over, the command line is read, and the player runs.
void Main();

}  // namespace fliplay::player
