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

// The first inputs kept in regressions/<target>/ (fuzz_corpus --regressions writes them): the kinds
// of input that once mattered, each small: a minimal valid one, one cut short, and chunk data
// claimed to be larger than the 65534-byte frame buffer.
std::vector<Seed> DecodeChunksRegressionSeeds();
std::vector<Seed> PlayerRegressionSeeds();

// The host target's: host arguments, a NUL, then the file.
std::vector<Seed> HostSeeds();
std::vector<Seed> HostRegressionSeeds();

}  // namespace fliplay::fuzz
