// SPDX-License-Identifier: MIT
// A fuzzer that fails on every input beginning with '!': what fuzz.sh
// must report as a finding, and its replay as a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 0 && Data[0] == '!')
    std::abort();
  return 0;
}
