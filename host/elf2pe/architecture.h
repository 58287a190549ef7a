// SPDX-License-Identifier: MIT
// The architectures elf2pe converts for, a row each, keyed by the ELF
// machine: all that differs between them on the way from an ELF executable
// to a PE image but the PE machine, which the build passes from the
// architecture table (cmake/arches.cmake).
#pragma once

#include <cstdint>
#include <span>

namespace elf2pe {

// What a relocation asks of a loader that moves the image.
enum class Need {
  Nothing,   // PC-relative, a label difference or a linker hint
  Dir64,     // a 64-bit absolute address: one PE DIR64 entry
  Impossible // an absolute address in an instruction or 32 bits, TLS, a GOT
             // slot no relocation marks, dynamic linking: no PE entry does it
};

struct RelocationType {
  uint32_t Number;
  const char *Name; // as the psABI names it, in refusals
  Need What;
};

// An architecture's relocation types; a number not in it is refused.
using RelocationTable = std::span<const RelocationType>;

struct Architecture {
  uint16_t ElfMachine; // e_machine, the key
  const char *Name;    // in refusals
  RelocationTable (*Relocations)();
};

// The row of ElfMachine; throws Error, naming the machines there are rows
// for, if there is none.
const Architecture &ArchitectureOf(uint16_t ElfMachine);

} // namespace elf2pe
