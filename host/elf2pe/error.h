// SPDX-License-Identifier: MIT
// Why an input cannot become an image: one line that names what is at fault.
#pragma once

#include <stdexcept>

namespace elf2pe {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

} // namespace elf2pe
