// SPDX-License-Identifier: MIT
// A small ELF64 executable writer for elf2pe's tests, RISC-V 64's unless a
// test names another machine: sections with the flags, addresses and bytes
// a test names, and RELA sections against them. Written apart from the converter, from
// the ELF format alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace elf_writer {

constexpr uint32_t PROGBITS = 1, RELA = 4, NOBITS = 8;
constexpr uint64_t W = 0x1, A = 0x2, X = 0x4, TLS = 0x400;

struct Section {
  std::string Name;
  uint64_t Flags, Address;
  std::vector<uint8_t> Bytes; // PROGBITS contents
  uint32_t Type = PROGBITS;
  uint64_t Size = 0; // NOBITS only: its size
  uint32_t Info = 0; // RELA only: the index of the section it applies to
};

struct Relocation {
  uint64_t Address;
  uint32_t Type;
};

// Bytes of Count copies of Byte.
std::vector<uint8_t> Filled(size_t Count, uint8_t Byte);

class Writer {
public:
  uint64_t Entry = 0x1000;
  uint16_t Machine = 243; // RISC-V
  uint16_t FileType = 2;  // ET_EXEC
  uint8_t Class = 2;      // 64-bit
  uint8_t ByteOrder = 1;  // little-endian

  // Returns the new section's index.
  size_t Add(Section S);
  size_t Zeroed(const std::string &Name, uint64_t Address, uint64_t Size);
  // A .rela section that applies Relocations to the section at Target.
  void Relocate(size_t Target, const std::vector<Relocation> &Relocations);
  std::vector<uint8_t> Bytes() const;

private:
  std::vector<uint8_t> FileHeader(uint64_t Table, size_t Count) const;
  std::vector<Section> Sections;
};

} // namespace elf_writer
