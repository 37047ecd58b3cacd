#pragma once

#include <cstddef>
#include <cstdint>

// The body of the fliinfo fuzz target, shared by the libFuzzer binary and the test suite, which
// replays the inputs kept in regressions/fliinfo_fuzzer/.
namespace fliplay::fuzz {

// fliinfo's analysis of arbitrary bytes as a file, printed in both forms, then the player run
// on the same file from XMS and with -D (at -S0, for files of a few frames): the player must do
// what the analysis says. Returns the exit status the analysis gives for XMS; aborts when the
// analysis and the player disagree or a printed form is malformed.
int FuzzFliinfo(const uint8_t* data, std::size_t size);

}  // namespace fliplay::fuzz
