// SPDX-License-Identifier: MIT
#include "elf.h"

#include "bytes.h"
#include "error.h"

namespace elf2pe::elf {
namespace {

// Turns the bytes of an ELF64 file into a File: Read checks the identity, then loads the section
// headers, then their names. Contents and Relocations work on that File later and check each
// section's range only when asked for it.
constexpr uint8_t ELFCLASS64 = 2, ELFDATA2LSB = 1;
constexpr uint16_t ET_EXEC = 2;
constexpr uint64_t SECTION_HEADER_SIZE = 64;

constexpr uint64_t ELF_HEADER_SIZE = 64;

// The file's architecture, once it is an ELF executable elf2pe can read.
const Architecture *CheckIdentity(std::span<const uint8_t> Bytes, const Reader &In) {
  // The size test comes first, so a short input is reported as no ELF file, and the header fields
  // read later, up to byte 63, are in range.
  if (Bytes.size() < ELF_HEADER_SIZE || In.U32(0) != 0x464C457F) { // "\x7FELF"
    throw Error("not an ELF file");
  }
  if (In.Field(4, 1) != ELFCLASS64 || In.Field(5, 1) != ELFDATA2LSB) {
    throw Error("not a little-endian 64-bit ELF file");
  }
  const Architecture &Arch = ArchitectureOf(In.U16(18));
  if (In.U16(16) != ET_EXEC) {
    throw Error("ELF type " + std::to_string(In.U16(16)) +
                " is not a static executable (ET_EXEC)");
  }
  return &Arch;
}

Section ReadSection(const Reader &In, uint64_t Header) {
  Section S{};
  S.Type = In.U32(Header + 4);
  S.Flags = In.U64(Header + 8);
  S.Address = In.U64(Header + 16);
  S.Offset = In.U64(Header + 24);
  S.Size = In.U64(Header + 32);
  S.Link = In.U32(Header + 40);
  S.Info = In.U32(Header + 44);
  S.EntrySize = In.U64(Header + 56);
  return S;
}

} // namespace

File Read(std::span<const uint8_t> Bytes) {
  Reader In(Bytes, "the file");
  File F{CheckIdentity(Bytes, In), In.U64(24), {}, Bytes};
  uint64_t Table = In.U64(40);
  uint16_t Count = In.U16(60), Names = In.U16(62);
  if (Count == 0 || In.U16(58) != SECTION_HEADER_SIZE || Names >= Count) {
    throw Error("no usable section headers");
  }
  // Checks the whole table at once. Count has 16 bits, so the product cannot overflow.
  In.Slice(Table, Count * SECTION_HEADER_SIZE);
  for (uint16_t I = 0; I < Count; I++) {
    F.Sections.push_back(ReadSection(In, Table + I * SECTION_HEADER_SIZE));
  }
  const Section &NameSection = F.Sections[Names];
  Reader NameTable(In.Slice(NameSection.Offset, NameSection.Size),
                   "the section name table");
  // Names need a second pass: the table that holds them is itself found through a section header.
  for (uint16_t I = 0; I < Count; I++) {
    uint64_t NameAt = In.U32(Table + I * SECTION_HEADER_SIZE);
    F.Sections[I].Name = NameTable.String(NameAt);
  }
  return F;
}

std::span<const uint8_t> Contents(const File &F, const Section &S) {
  if (S.Type == SHT_NOBITS) {
    return {};
  }
  // Caught and thrown again so that the message names the section.
  try {
    return Reader(F.Bytes, "the file").Slice(S.Offset, S.Size);
  } catch (const Error &E) {
    throw Error("section " + S.Name + ": " + E.what());
  }
}

std::vector<Relocation> Relocations(const File &F, const Section &S) {
  // An entry is an 8-byte address and an 8-byte info word; RELA adds an 8-byte addend.
  uint64_t EntrySize = S.Type == SHT_RELA ? 24 : 16;
  if (S.EntrySize != EntrySize || S.Size % EntrySize != 0) {
    throw Error("relocation section " + S.Name + " has entries of " +
                std::to_string(S.EntrySize) + " bytes, not " + std::to_string(EntrySize));
  }
  Reader In(Contents(F, S), "section " + S.Name);
  std::vector<Relocation> All;
  for (uint64_t At = 0; At < S.Size; At += EntrySize) {
    // The info word's low half is the type, its high half the symbol index: 0x500000002 is type 2
    // against symbol 5, and the cast keeps the 2.
    All.push_back({In.U64(At), uint32_t(In.U64(At + 8))});
  }
  return All;
}

} // namespace elf2pe::elf
