// SPDX-License-Identifier: MIT
// elf2pe's whole conversion, in memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image.h"

namespace elf2pe {

// The image that a static ELF executable of an architecture in the table,
// linked at 0 with its relocations kept (ld.lld -q), makes, with the PE
// machine Machine in its file header. Its 64-bit absolute addresses go to
// a .reloc section after the last; with none, there is no .reloc section
// and the base relocation directory stays empty. Throws Error for an input
// that cannot be expressed as a PE image.
Image ImageOf(std::span<const uint8_t> Elf, uint16_t Machine);
// That image as a PE32+ file.
std::vector<uint8_t> Convert(std::span<const uint8_t> Elf, uint16_t Machine);

} // namespace elf2pe
