#pragma once

#include <cstddef>
#include <cstdint>

#include "player_run.h"

// The body of the fliinfo fuzz target, shared by the libFuzzer binary and the test suite, which
// replays the inputs kept in regressions/fliinfo_fuzzer/.
namespace fliplay::fuzz {

// fliinfo's analysis of arbitrary bytes as a file, printed in both forms, then the player run
// on the same file on the host's own file system, from XMS and with -D (at -S0): the player must
// do what fliinfo says, and the listing must explain where it ends. Returns the exit status
// fliinfo gives for XMS; -1 when fliinfo and the player disagree or a printed form is malformed.
int FuzzFliinfo(const uint8_t* data, std::size_t size);

// The host of those runs: presses Esc after the chosen frame and counts the frames presented.
using EscAfterFrames = tools::EscAfterFrames;

}  // namespace fliplay::fuzz
