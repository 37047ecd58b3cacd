// libFuzzer entry for FuzzFlcReader (flc_targets.h).
#include "flc_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fliplay::fuzz::FuzzFlcReader(data, size);
  return 0;
}
