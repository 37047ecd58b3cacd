#pragma once

#include <cstddef>
#include <cstdint>

namespace fliplay::fuzz {

// The host's command line and key script, then the whole player they describe, in virtual time
// and headless. Input: the host arguments, one a line, up to the first NUL byte; then the file,
// which a fresh machine finds as ANIM.FLI on in-memory files. The options' outputs (recording,
// trace) are dropped so that nothing is written, and Esc is pressed after a few frames so that
// every run ends. Returns the host's refusal status or the run's exit status, -1 for an input
// without a NUL. A fault of ours aborts.
int FuzzHost(const uint8_t* data, std::size_t size);

}  // namespace fliplay::fuzz
