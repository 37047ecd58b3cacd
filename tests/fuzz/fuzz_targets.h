#pragma once

#include <cstddef>
#include <cstdint>

// The bodies of the fuzz targets, shared by the libFuzzer binaries and the test suite, which
// replays the inputs kept in regressions/ and the seeds.
namespace fliplay::fuzz {

// DecodeChunks on arbitrary chunk data: 2 bytes of chunk count, then the data, placed at the
// start of a heap segment on a screen freshly set to mode 13h. The rest of the segment is
// filled with `tailFill` and poisoned, so AddressSanitizer catches a read past the data.
// Returns a digest of the screen window and the DAC afterwards, which without the sanitizer
// still tells whether the decoder looked past the data (it then depends on `tailFill`).
uint64_t FuzzDecodeChunks(const uint8_t* data, std::size_t size, uint8_t tailFill = 0);

// The whole player in virtual time on an arbitrary file: 1 byte of options, then the file,
// which a fresh machine finds on in-memory files. Esc is pressed after a few frames so that
// every run ends. Returns the run's exit status, or -1 for an empty input. A fault of ours
// aborts.
int FuzzPlayer(const uint8_t* data, std::size_t size);

}  // namespace fliplay::fuzz
