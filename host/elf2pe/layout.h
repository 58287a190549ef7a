// SPDX-License-Identifier: MIT
// The PE sections that an ELF executable's allocated sections make.
#pragma once

#include "elf.h"
#include "image.h"

namespace elf2pe {

// Throws Error, naming the ELF section, for one that no PE section can
// hold as it is.
Image Layout(const elf::File &F);

} // namespace elf2pe
