// SPDX-License-Identifier: MIT
#include "convert.h"

#include "base_relocations.h"
#include "bytes.h"
#include "elf.h"
#include "layout.h"
#include "pe.h"
#include "relocations.h"

namespace elf2pe {

Image ImageOf(std::span<const uint8_t> Elf, uint16_t Machine) {
  elf::File F = elf::Read(Elf);
  Image I = Layout(F);
  I.Machine = Machine;
  std::vector<uint8_t> Table = BaseRelocations(AbsoluteAddresses(F));
  if (!Table.empty()) {
    // Layout throws unless a code section holds the entry point, so a last section exists here.
    const Section &Last = I.Sections.back();
    // A last section at 0x3000 with 0x1234 bytes ends at 0x4234, which puts the table at 0x5000.
    // Layout ends sections a page short of 4 GiB, so the rounded address fits 32 bits.
    uint32_t Rva = uint32_t(AlignUp(uint64_t(Last.Rva) + Last.VirtualSize, PAGE_SIZE));
    I.Sections.push_back({Kind::Relocations, Rva, uint32_t(Table.size()), Table});
  }
  return I;
}

std::vector<uint8_t> Convert(std::span<const uint8_t> Elf, uint16_t Machine) {
  return WritePe(ImageOf(Elf, Machine));
}

} // namespace elf2pe
