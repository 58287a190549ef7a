// SPDX-License-Identifier: MIT
// RISC-V 64's row of the architecture table: its relocation types.
#pragma once

#include "architecture.h"

namespace elf2pe {

RelocationTable Riscv64Relocations();

} // namespace elf2pe
