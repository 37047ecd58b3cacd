#include "player/program.h"

#include "pc/console.h"
#include "pc/heap.h"
#include "pc/runtime.h"
#include "pc/xms.h"
#include "player/player.h"

namespace fliplay::player {

void FliPlayer::LoadImage() {
  // Every module-level variable of the program as the executable file holds it.
  pc::Runtime = {};
  pc::Console = {};
  pc::Heap = {};
  pc::Xms = {};
  Player = {};
}

void FliPlayer::Main() { player::Main(); }

void Main() {
  pc::StartRuntime();
  pc::StartConsole();
  ParseCommandLine();
  StartUp();
  // The playback loop takes over here: Playback() once it lands.
  pc::Halt(0);
}

}  // namespace fliplay::player
