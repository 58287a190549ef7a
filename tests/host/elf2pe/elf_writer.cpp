// SPDX-License-Identifier: MIT
#include "elf_writer.h"

namespace elf_writer {
namespace {

// Collects sections in memory and lays them out as an ELF64 file: the file header, each section's
// bytes, then the section header table. Relocate adds its table as one more section through Add,
// so Bytes treats them all alike. Bytes works on a copy and leaves the Writer as it was.
constexpr uint64_t HEADER_SIZE = 64, SECTION_HEADER_SIZE = 64, RELA_SIZE = 24;
constexpr uint64_t INFO_LINK = 0x40;

// Writes the lowest byte first and drops what lies above Size bytes: 0x1234 in two bytes becomes
// 0x34, 0x12.
void Append(std::vector<uint8_t> &Out, uint64_t Value, unsigned Size) {
  for (unsigned I = 0; I < Size; I++) {
    Out.push_back(uint8_t(Value >> (8 * I)));
  }
}

// Pads with zeros to the next multiple of 8: 65 becomes 72, while 64 stays.
void AlignTo8(std::vector<uint8_t> &Out) {
  Out.resize((Out.size() + 7) & ~size_t(7));
}

void AppendSectionHeader(std::vector<uint8_t> &Out, const Section &S, uint32_t Name,
                         uint64_t Offset) {
  Append(Out, Name, 4);
  Append(Out, S.Type, 4);
  Append(Out, S.Flags, 8);
  Append(Out, S.Address, 8);
  Append(Out, Offset, 8);
  // A NOBITS section has no bytes to count, so its size comes from the field.
  Append(Out, S.Type == NOBITS ? S.Size : S.Bytes.size(), 8);
  Append(Out, 0, 4); // link: no symbol table is needed
  Append(Out, S.Info, 4);
  Append(Out, 8, 8); // alignment
  Append(Out, S.Type == RELA ? RELA_SIZE : 0, 8);
}

} // namespace

std::vector<uint8_t> Filled(size_t Count, uint8_t Byte) {
  return std::vector<uint8_t>(Count, Byte);
}

size_t Writer::Add(Section S) {
  Sections.push_back(std::move(S));
  return Sections.size(); // the null section comes first
}

size_t Writer::Zeroed(const std::string &Name, uint64_t Address, uint64_t Size) {
  return Add({Name, W | A, Address, {}, NOBITS, Size});
}

// Target is an index that Add returned, one more than the position in Sections. With 0 or an
// unknown index, at() throws.
void Writer::Relocate(size_t Target, const std::vector<Relocation> &Relocations) {
  Section Rela{".rela" + Sections.at(Target - 1).Name,
               INFO_LINK,
               0,
               {},
               RELA,
               0,
               uint32_t(Target)};
  for (const Relocation &R : Relocations) {
    Append(Rela.Bytes, R.Address, 8);
    // The type fills the low half of the eight bytes and the symbol index the high half.
    Append(Rela.Bytes, R.Type, 8); // symbol 0
    Append(Rela.Bytes, 0, 8);      // addend
  }
  Add(Rela);
}

// Class and ByteOrder change only their identification bytes; the layout stays 64-bit
// little-endian. Count includes the null section.
std::vector<uint8_t> Writer::FileHeader(uint64_t Table, size_t Count) const {
  std::vector<uint8_t> Header = {0x7F, 'E', 'L', 'F', Class, ByteOrder, 1};
  Header.resize(16, 0);
  Append(Header, FileType, 2);
  Append(Header, Machine, 2);
  Append(Header, 1, 4); // version
  Append(Header, Entry, 8);
  Append(Header, 0, 8); // no program headers: elf2pe reads sections
  Append(Header, Table, 8);
  Append(Header, 0, 4); // flags
  Append(Header, HEADER_SIZE, 2);
  Append(Header, 56, 2); // program header size
  Append(Header, 0, 2);
  Append(Header, SECTION_HEADER_SIZE, 2);
  Append(Header, Count, 2);
  Append(Header, Count - 1, 2); // the names are last
  return Header;
}

std::vector<uint8_t> Writer::Bytes() const {
  std::vector<Section> All = Sections;
  All.push_back({".shstrtab", 0, 0, {0}});
  // Offset 0 is the empty name, for the null section. A first section ".text" gets offset 1 and
  // the next one 7.
  std::vector<uint8_t> Names = {0};
  std::vector<uint32_t> NameAt;
  for (const Section &S : All) {
    NameAt.push_back(uint32_t(Names.size()));
    Names.insert(Names.end(), S.Name.begin(), S.Name.end());
    Names.push_back(0);
  }
  // The table holds its own name too, so it is complete only after the loop, and must be set
  // before the contents are laid out.
  All.back().Bytes = Names;

  std::vector<uint8_t> Out(HEADER_SIZE, 0);
  std::vector<uint64_t> Offsets;
  for (const Section &S : All) {
    AlignTo8(Out);
    Offsets.push_back(Out.size());
    Out.insert(Out.end(), S.Bytes.begin(), S.Bytes.end());
  }
  AlignTo8(Out);
  uint64_t Table = Out.size();
  Out.resize(Table + SECTION_HEADER_SIZE, 0); // the null section
  for (size_t I = 0; I < All.size(); I++) {
    AppendSectionHeader(Out, All[I], NameAt[I], Offsets[I]);
  }

  // The header needs the table's offset, known only now, and fills the 64 bytes reserved at the
  // start.
  std::vector<uint8_t> Header = FileHeader(Table, All.size() + 1);
  std::copy(Header.begin(), Header.end(), Out.begin());
  return Out;
}

} // namespace elf_writer
