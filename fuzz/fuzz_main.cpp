// One libFuzzer executable per target: LUMIREL_FUZZ_TARGET names its entry point.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumirel::fuzz::silence_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return lumirel::fuzz::LUMIREL_FUZZ_TARGET(data, size);
}
