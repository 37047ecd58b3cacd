#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "fli_writer.h"

// The pictures fliplay shows for an FLI file, taken from the program itself: how an FLI is
// decoded is the player's rule, so an FLI written again is what the player showed of it.
namespace fliplay::tools {

struct PlayedRun {
  std::size_t framesTaken = 0;
  int exitStatus = 0;
  std::string output;  // what the program wrote to DOS standard output (a run-time error)
  std::string fault;   // a fault of ours, never of the file: empty on every real way out
};

// Runs the program on the file, on a fresh machine of its own with the file in memory, in
// virtual time, from the disk (-D) and at -S0, and hands each frame to `take` as it is
// presented, frame 1 on, until `count` are taken (then a key ends the run) or the program ends.
// The program's state is one image per process: no other run of it may be under way.
PlayedRun PlayFrames(std::span<const uint8_t> file, std::size_t count, const std::function<void(const Picture&)>& take);

}  // namespace fliplay::tools
