#include "player/program.h"

#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/runtime.h"
#include "player/player.h"

namespace fliplay::player {

void FliPlayer::LoadImage() {
  // Every module-level variable of the program as the executable file holds it.
  pc::Runtime = {};
  pc::Console = {};
  pc::KeyWatch = {};
  Player = {};
}

void FliPlayer::Main() { player::Main(); }

void Main() {
  pc::StartRuntime();
  pc::StartConsole();
  ParseCommandLine();
  pc::Halt(0);
}

}  // namespace fliplay::player
