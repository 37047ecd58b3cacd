// libFuzzer target: the host's options and key scripts, and the player they describe.
#include "host_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fliplay::fuzz::FuzzHost(data, size);
  return 0;
}
