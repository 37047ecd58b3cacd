#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The seed inputs of the fuzz targets, made from small animations of our writer: whole files
// with an options byte for the player target, each frame's chunk data with its chunk count for
// the decoder target.
namespace fliplay::fuzz {

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<Seed> DecodeChunksSeeds();
std::vector<Seed> PlayerSeeds();

}  // namespace fliplay::fuzz
