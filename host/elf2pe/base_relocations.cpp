// SPDX-License-Identifier: MIT
#include "base_relocations.h"

#include "bytes.h"
#include "image.h"

namespace elf2pe {
namespace {

// Builds the table by cutting the sorted addresses into runs that share a page; each run becomes a
// block of page address, block size and 16-bit entries.
constexpr uint16_t REL_BASED_ABSOLUTE = 0, REL_BASED_DIR64 = 10;
constexpr uint32_t BLOCK_HEADER_SIZE = 8, ENTRY_SIZE = 2;

void AppendBlock(std::vector<uint8_t> &Out, uint32_t Page,
                 const std::vector<uint16_t> &Entries) {
  size_t At = Out.size();
  Out.resize(At + BLOCK_HEADER_SIZE + Entries.size() * ENTRY_SIZE);
  Put32(Out, At, Page);
  // The size counts the header and any padding entry.
  Put32(Out, At + 4, Out.size() - At);
  for (size_t I = 0; I < Entries.size(); I++) {
    Put16(Out, At + BLOCK_HEADER_SIZE + I * ENTRY_SIZE, Entries[I]);
  }
}

} // namespace

std::vector<uint8_t> BaseRelocations(const std::vector<uint32_t> &Rvas) {
  std::vector<uint8_t> Out;
  for (size_t First = 0; First < Rvas.size();) {
    uint32_t Page = Rvas[First] & ~(PAGE_SIZE - 1);
    std::vector<uint16_t> Entries;
    size_t Next = First;
    for (; Next < Rvas.size() && Rvas[Next] - Page < PAGE_SIZE; Next++) {
      // Type in the top 4 bits, offset within the page in the low 12: 0x3018 becomes 0xA018 in
      // page 0x3000.
      Entries.push_back(uint16_t(REL_BASED_DIR64 << 12 | (Rvas[Next] - Page)));
    }
    // Three entries would make 8 + 3 * 2 = 14 bytes; a fourth makes 16.
    if (Entries.size() % 2 != 0) {
      Entries.push_back(REL_BASED_ABSOLUTE);
    }
    AppendBlock(Out, Page, Entries);
    First = Next;
  }
  return Out;
}

} // namespace elf2pe
