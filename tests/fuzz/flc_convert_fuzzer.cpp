// libFuzzer entry for FuzzFlcConvert (flc_targets.h).
#include "flc_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fliplay::fuzz::FuzzFlcConvert(data, size);
  return 0;
}
