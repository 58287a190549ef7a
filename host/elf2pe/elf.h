// SPDX-License-Identifier: MIT
// What elf2pe reads of a static ELF executable: its architecture, its entry
// point, its section headers and, through them, contents and relocations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "architecture.h"

namespace elf2pe::elf {

constexpr uint32_t SHT_NOBITS = 8, SHT_RELA = 4, SHT_REL = 9;
constexpr uint64_t SHF_WRITE = 0x1, SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4, SHF_TLS = 0x400;

struct Section {
  std::string Name;
  uint32_t Type;
  uint64_t Flags, Address, Offset, Size;
  uint32_t Link, Info;
  uint64_t EntrySize;
};

struct Relocation {
  uint64_t Address; // r_offset: in an executable, the address it patches
  uint32_t Type;
};

struct File {
  const Architecture *Arch;
  uint64_t Entry;
  std::vector<Section> Sections; // in header order, the null section first
  std::span<const uint8_t> Bytes;
};

// Throws Error for anything but a little-endian ELF64 executable of an
// architecture in the table whose headers lie within Bytes, which must
// outlive the result.
File Read(std::span<const uint8_t> Bytes);
// A section's bytes in the file; none for SHT_NOBITS.
std::span<const uint8_t> Contents(const File &F, const Section &S);
// The entries of an SHT_REL or SHT_RELA section.
std::vector<Relocation> Relocations(const File &F, const Section &S);

} // namespace elf2pe::elf
