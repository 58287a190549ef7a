// SPDX-License-Identifier: MIT
// Which of an executable's relocations the loader must redo when it places
// the image elsewhere than at 0, by its architecture's relocation types.
#pragma once

#include <cstdint>
#include <vector>

#include "elf.h"

namespace elf2pe {

// The RVAs of the 64-bit absolute addresses (Need::Dir64) in the loaded
// sections, sorted, each once. Relocations that do not depend on the load
// address are passed over; any other is refused with an Error naming its
// type, section and offset.
std::vector<uint32_t> AbsoluteAddresses(const elf::File &F);

} // namespace elf2pe
