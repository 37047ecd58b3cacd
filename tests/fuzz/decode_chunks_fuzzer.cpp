// libFuzzer entry for FuzzDecodeChunks (fuzz_targets.h).
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fliplay::fuzz::FuzzDecodeChunks(data, size);
  return 0;
}
