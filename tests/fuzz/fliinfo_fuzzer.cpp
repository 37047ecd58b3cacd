// libFuzzer entry for FuzzFliinfo (fliinfo_target.h).
#include <cstdlib>

#include "fliinfo_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (fliplay::fuzz::FuzzFliinfo(data, size) == -1) std::abort();
  return 0;
}
