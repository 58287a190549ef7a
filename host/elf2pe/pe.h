// SPDX-License-Identifier: MIT
// Writing an image as a PE32+ EFI application.
#pragma once

#include <cstdint>
#include <vector>

#include "image.h"

namespace elf2pe {

// The file's bytes: headers in the first page, the machine I.Machine, no
// time stamp, image base 0, each section's data at a 512-byte boundary;
// every byte not a field or data is zero. A Kind::Relocations section becomes the base
// relocation directory. The sections must be in address order, the first at or above the
// second page; throws Error if their headers do not fit in the first.
std::vector<uint8_t> WritePe(const Image &I);

} // namespace elf2pe
