// SPDX-License-Identifier: MIT
// A PE image before it is written: its sections in address order and its
// entry point, as RVAs, which are also the ELF's virtual addresses.
#pragma once

#include <cstdint>
#include <vector>

namespace elf2pe {

constexpr uint32_t PAGE_SIZE = 0x1000; // the section alignment

enum class Kind { Code, ReadOnly, Data, Zero, Sbat, Relocations };

struct Section {
  Kind Type;
  uint32_t Rva, VirtualSize;
  std::vector<uint8_t> Data; // none for Kind::Zero
};

struct Image {
  uint32_t Entry;
  std::vector<Section> Sections;
  uint16_t Machine = 0; // the file header's
};

} // namespace elf2pe
