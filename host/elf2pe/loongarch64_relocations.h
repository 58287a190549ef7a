// SPDX-License-Identifier: MIT
// LoongArch 64's row of the architecture table: its relocation types.
#pragma once

#include "architecture.h"

namespace elf2pe {

RelocationTable Loongarch64Relocations();

} // namespace elf2pe
