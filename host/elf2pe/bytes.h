// SPDX-License-Identifier: MIT
// Little-endian fields: read from an input with bounds checks, written into
// a buffer made zeroed beforehand. Byte by byte, so neither the host's byte
// order nor its struct layout matters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace elf2pe {

class Reader {
public:
  // What names the bytes in errors: "the file", "section .strtab".
  Reader(std::span<const uint8_t> Bytes, std::string What)
      : Bytes(Bytes), What(std::move(What)) {}
  uint64_t Field(uint64_t Offset, unsigned Size) const;
  uint16_t U16(uint64_t Offset) const { return uint16_t(Field(Offset, 2)); }
  uint32_t U32(uint64_t Offset) const { return uint32_t(Field(Offset, 4)); }
  uint64_t U64(uint64_t Offset) const { return Field(Offset, 8); }
  // Throws unless [Offset, Offset + Size) lies within the input.
  std::span<const uint8_t> Slice(uint64_t Offset, uint64_t Size) const;
  // The NUL-terminated string at Offset, which must end within the input.
  std::string String(uint64_t Offset) const;

private:
  std::span<const uint8_t> Bytes;
  std::string What;
};

void Put(std::vector<uint8_t> &Out, uint64_t Offset, uint64_t Value, unsigned Size);
inline void Put16(std::vector<uint8_t> &Out, uint64_t Offset, uint64_t Value) {
  Put(Out, Offset, Value, 2);
}
inline void Put32(std::vector<uint8_t> &Out, uint64_t Offset, uint64_t Value) {
  Put(Out, Offset, Value, 4);
}
inline void Put64(std::vector<uint8_t> &Out, uint64_t Offset, uint64_t Value) {
  Put(Out, Offset, Value, 8);
}

// Value rounded up to a multiple of Alignment, a power of two.
constexpr uint64_t AlignUp(uint64_t Value, uint64_t Alignment) {
  return (Value + Alignment - 1) & ~(Alignment - 1);
}

std::string Hex(uint64_t Value);

} // namespace elf2pe
