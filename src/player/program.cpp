#include "player/program.h"

#include "pc/console.h"
#include "pc/heap.h"
#include "pc/keyboard.h"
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
  pc::KeyWatch = {};
  Player = {};
}

void FliPlayer::Main() { player::Main(); }

void Main() {
  pc::StartRuntime();
  pc::StartConsole();
  ParseCommandLine();
  StartUp();
  Playback();
}

}  // namespace fliplay::player
