// SPDX-License-Identifier: MIT
#include "bytes.h"

#include <cstdio>

#include "error.h"

namespace elf2pe {

// Reads and writes integers one byte at a time, lowest byte first. Reader's reads all go through
// Slice, so a bad offset throws Error before a byte is touched; String takes its characters from
// Field and so stops at the input's end too.
uint64_t Reader::Field(uint64_t Offset, unsigned Size) const {
  std::span<const uint8_t> Field = Slice(Offset, Size);
  uint64_t Value = 0;
  for (unsigned I = 0; I < Size; I++) {
    Value |= uint64_t(Field[I]) << (8 * I);
  }
  return Value;
}

std::span<const uint8_t> Reader::Slice(uint64_t Offset, uint64_t Size) const {
  // Compared by subtraction because Offset + Size could wrap past 2^64; the first test keeps the
  // difference from wrapping.
  if (Offset > Bytes.size() || Size > Bytes.size() - Offset) {
    throw Error("truncated: " + What + " ends within the " + Hex(Size) +
                " bytes at offset " + Hex(Offset));
  }
  return Bytes.subspan(Offset, Size);
}

std::string Reader::String(uint64_t Offset) const {
  std::string Text;
  for (uint64_t At = Offset;; At++) {
    char C = char(Field(At, 1));
    if (C == '\0') {
      return Text;
    }
    Text += C;
  }
}

void Put(std::vector<uint8_t> &Out, uint64_t Offset, uint64_t Value, unsigned Size) {
  for (unsigned I = 0; I < Size; I++) {
    Out.at(Offset + I) = uint8_t(Value >> (8 * I));
  }
}

std::string Hex(uint64_t Value) {
  char Text[19];
  std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

} // namespace elf2pe
