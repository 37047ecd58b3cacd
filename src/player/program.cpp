#include "player/program.h"

#include "pc/console.h"
#include "pc/program_image.h"
#include "pc/runtime.h"
#include "player/player.h"

namespace fliplay::player {

// Every module-level variable of the program as the executable file holds it.
void FliPlayer::LoadImage() { pc::ResetImage(); }

void FliPlayer::Main() { player::Main(); }

void Main() {
  pc::StartRuntime();
  pc::StartConsole();
  ParseCommandLine();
  StartUp();
  Playback();
}

}  // namespace fliplay::player
