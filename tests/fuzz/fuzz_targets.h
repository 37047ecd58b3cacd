#pragma once

#include <cstddef>
#include <cstdint>

// The bodies of the fuzz targets, shared by the libFuzzer binaries and the test suite, which
// replays the inputs kept in regressions/.
namespace fliplay::fuzz {

// DecodeChunks on arbitrary chunk data: 2 bytes of chunk count, then the data. Reading past the
// data is caught by AddressSanitizer, which poisons the rest of the data's segment.
void FuzzDecodeChunks(const uint8_t* data, std::size_t size);

// The whole player in virtual time on an arbitrary file: 1 byte of options, then the file.
// Esc is pressed after a few frames so that every run ends; a fault of ours aborts.
void FuzzPlayer(const uint8_t* data, std::size_t size);

}  // namespace fliplay::fuzz
