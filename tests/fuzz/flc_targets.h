#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The bodies of the FLC fuzz targets, shared by the libFuzzer binaries and the test suite, which
// replays the seeds and the inputs kept in regressions/flc_reader_fuzzer/ and
// regressions/flc_convert_fuzzer/.
namespace fliplay::fuzz {

// Our FLC reader on arbitrary bytes as a file: the header, then every frame. Returns the frames
// read, or -1 when the reader refused the file (with a message). Aborts when the picture is not
// the size the header gives or a refusal says nothing.
int FuzzFlcReader(const uint8_t* data, std::size_t size);

// The conversion on arbitrary bytes: 1 byte of fit (0 none, 1 center, 2 crop, 3 scale), then the
// file. Returns the pictures written, 0 when a fit is needed, or -1 when the file is refused.
// Aborts when a converted file is not an FLI our reader reads back whole, or a refusal says
// nothing.
int FuzzFlcConvert(const uint8_t* data, std::size_t size);

// Seeds: files of the tests' FLC writer (the convert target's with a fit byte first).
struct FlcSeed {
  std::string name;
  std::vector<uint8_t> bytes;
};
std::vector<FlcSeed> FlcReaderSeeds();
std::vector<FlcSeed> FlcConvertSeeds();

}  // namespace fliplay::fuzz
