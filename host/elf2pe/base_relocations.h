// SPDX-License-Identifier: MIT
// The PE base relocation table (.reloc) that tells a loader where the image
// holds absolute addresses.
#pragma once

#include <cstdint>
#include <vector>

namespace elf2pe {

// One block for each 4 KiB page that holds any of Rvas (sorted, each once),
// each entry DIR64, each block padded to 4 bytes with an ABSOLUTE entry.
// Empty for no Rvas.
std::vector<uint8_t> BaseRelocations(const std::vector<uint32_t> &Rvas);

} // namespace elf2pe
