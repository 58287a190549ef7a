// SPDX-License-Identifier: MIT
#include "pe.h"

#include <algorithm>
#include <string>

#include "bytes.h"
#include "error.h"

namespace elf2pe {
namespace {

// Serialises an Image into a zeroed buffer whose size is known beforehand. PlaceInFile runs first,
// since it settles the header size and where each section's data goes; the writers then store
// fields at fixed offsets, and a field that none of them stores stays zero. Image sections and
// Layout's Raw entries are matched by index.
constexpr uint32_t FILE_ALIGNMENT = 0x200;
// No DOS stub: the PE signature follows the DOS header at once.
constexpr uint32_t PE_OFFSET = 0x40, COFF = PE_OFFSET + 4, OPTIONAL = COFF + 20;
constexpr uint32_t OPTIONAL_SIZE = 112 + 16 * 8; // PE32+ with 16 data directories
// 0x40 + 4 + 20 + 240 puts the section table at byte 328.
constexpr uint32_t SECTION_TABLE = OPTIONAL + OPTIONAL_SIZE, SECTION_HEADER_SIZE = 40;

constexpr uint16_t EXECUTABLE_IMAGE = 0x0002, LARGE_ADDRESS_AWARE = 0x0020;
constexpr uint16_t PE32_PLUS = 0x20B, SUBSYSTEM_EFI_APPLICATION = 10;
// Declares that the image runs with its data pages non-executable; TraitsOf gives no section both
// write and execute rights.
constexpr uint16_t DLL_NX_COMPAT = 0x0100;
constexpr uint32_t BASE_RELOCATION_DIRECTORY = 5;

constexpr uint32_t SCN_CNT_CODE = 0x20, SCN_CNT_INITIALIZED_DATA = 0x40,
                   SCN_CNT_UNINITIALIZED_DATA = 0x80, SCN_MEM_DISCARDABLE = 0x02000000,
                   SCN_MEM_EXECUTE = 0x20000000, SCN_MEM_READ = 0x40000000,
                   SCN_MEM_WRITE = 0x80000000;

struct Traits {
  // Eight characters for the header field and one for the literal's NUL; shorter names are padded
  // with zeros.
  char Name[9];
  uint32_t Characteristics;
};

Traits TraitsOf(Kind Type) {
  switch (Type) {
  case Kind::Code:
    return {".text", SCN_CNT_CODE | SCN_MEM_EXECUTE | SCN_MEM_READ};
  case Kind::ReadOnly:
    return {".rdata", SCN_CNT_INITIALIZED_DATA | SCN_MEM_READ};
  case Kind::Data:
    return {".data", SCN_CNT_INITIALIZED_DATA | SCN_MEM_READ | SCN_MEM_WRITE};
  case Kind::Zero:
    return {".bss", SCN_CNT_UNINITIALIZED_DATA | SCN_MEM_READ | SCN_MEM_WRITE};
  case Kind::Sbat:
    return {".sbat", SCN_CNT_INITIALIZED_DATA | SCN_MEM_READ};
  case Kind::Relocations:
    // Discardable, as the table has no use once the image has been relocated.
    return {".reloc", SCN_CNT_INITIALIZED_DATA | SCN_MEM_READ | SCN_MEM_DISCARDABLE};
  }
  return {};
}

// Where each section's data lies in the file, and how much of it.
struct Placement {
  uint32_t Offset, Size;
};

struct Layout {
  uint32_t HeadersSize, FileSize;
  std::vector<Placement> Raw;
};

// Sizes are rounded up to 512 and laid end to end. With three sections the headers take 328 + 120
// = 448 bytes, so 512; a first section of 700 bytes then gets 1024 bytes at offset 512, and the
// next one starts at 1536.
Layout PlaceInFile(const Image &I) {
  uint32_t Headers = SECTION_TABLE + SECTION_HEADER_SIZE * uint32_t(I.Sections.size());
  // Sections may start at the second page, so the headers must not reach it: 94 sections fit, 95
  // do not.
  if (Headers > PAGE_SIZE) {
    throw Error(std::to_string(I.Sections.size()) +
                " sections: their headers do not fit in the first 4 KiB");
  }
  Layout L{uint32_t(AlignUp(Headers, FILE_ALIGNMENT)), 0, {}};
  L.FileSize = L.HeadersSize;
  for (const Section &S : I.Sections) {
    uint32_t Size = uint32_t(AlignUp(S.Data.size(), FILE_ALIGNMENT));
    // A section without data, such as .bss, gets offset 0 and size 0 and takes no room in the
    // file.
    L.Raw.push_back({Size ? L.FileSize : 0, Size});
    L.FileSize += Size;
  }
  return L;
}

// The last section is also the highest, as sections are in address order. One at 0x3000 of 0x10
// bytes makes the end 0x4000. Needs at least one section, which WritePe checks.
uint32_t ImageEnd(const Image &I) {
  const Section &Last = I.Sections.back();
  return uint32_t(AlignUp(uint64_t(Last.Rva) + Last.VirtualSize, PAGE_SIZE));
}

void WriteFileHeaders(std::vector<uint8_t> &Out, const Image &I) {
  Put16(Out, 0, 0x5A4D); // "MZ"
  Put32(Out, 0x3C, PE_OFFSET);
  Put32(Out, PE_OFFSET, 0x00004550); // "PE\0\0"
  Put16(Out, COFF, I.Machine);
  Put16(Out, COFF + 2, I.Sections.size());
  Put16(Out, COFF + 16, OPTIONAL_SIZE);
  Put16(Out, COFF + 18, EXECUTABLE_IMAGE | LARGE_ADDRESS_AWARE);
}

// The sums of SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData.
void WriteSizes(std::vector<uint8_t> &Out, const Image &I, const Layout &L) {
  uint32_t Code = 0, Initialized = 0, Zero = 0;
  for (size_t S = 0; S < I.Sections.size(); S++) {
    Kind Type = I.Sections[S].Type;
    if (Type == Kind::Zero) {
      // Zero sections have no bytes in the file, so their size in memory is counted instead.
      Zero += uint32_t(AlignUp(I.Sections[S].VirtualSize, FILE_ALIGNMENT));
    } else {
      (Type == Kind::Code ? Code : Initialized) += L.Raw[S].Size;
    }
  }
  Put32(Out, OPTIONAL + 4, Code);
  Put32(Out, OPTIONAL + 8, Initialized);
  Put32(Out, OPTIONAL + 12, Zero);
}

void WriteOptionalHeader(std::vector<uint8_t> &Out, const Image &I, const Layout &L) {
  Put16(Out, OPTIONAL, PE32_PLUS);
  WriteSizes(Out, I, L);
  Put32(Out, OPTIONAL + 16, I.Entry);
  auto Code = std::find_if(I.Sections.begin(), I.Sections.end(),
                           [](const Section &S) { return S.Type == Kind::Code; });
  // BaseOfCode, the RVA of the first code section.
  Put32(Out, OPTIONAL + 20, Code == I.Sections.end() ? 0 : Code->Rva);
  // ImageBase (+24) stays 0: the ELF was linked there.
  Put32(Out, OPTIONAL + 32, PAGE_SIZE);
  Put32(Out, OPTIONAL + 36, FILE_ALIGNMENT);
  Put32(Out, OPTIONAL + 56, ImageEnd(I));
  Put32(Out, OPTIONAL + 60, L.HeadersSize);
  Put16(Out, OPTIONAL + 68, SUBSYSTEM_EFI_APPLICATION);
  Put16(Out, OPTIONAL + 70, DLL_NX_COMPAT);
  Put32(Out, OPTIONAL + 108, 16); // NumberOfRvaAndSizes
  for (const Section &S : I.Sections) {
    if (S.Type == Kind::Relocations) {
      uint32_t Directory = OPTIONAL + 112 + 8 * BASE_RELOCATION_DIRECTORY;
      Put32(Out, Directory, S.Rva);
      // The size without file padding, because a loader walks the relocation blocks up to this end
      // and would take padding for more of them.
      Put32(Out, Directory + 4, S.Data.size());
    }
  }
}

void WriteSection(std::vector<uint8_t> &Out, size_t Index, const Section &S,
                  const Placement &Raw) {
  uint32_t Header = SECTION_TABLE + SECTION_HEADER_SIZE * uint32_t(Index);
  Traits T = TraitsOf(S.Type);
  // Copies 8 bytes and leaves the NUL behind: the field is zero-padded, not terminated.
  std::copy_n(T.Name, 8, Out.begin() + Header);
  Put32(Out, Header + 8, S.VirtualSize);
  Put32(Out, Header + 12, S.Rva);
  Put32(Out, Header + 16, Raw.Size);
  Put32(Out, Header + 20, Raw.Offset);
  Put32(Out, Header + 36, T.Characteristics);
  std::copy(S.Data.begin(), S.Data.end(), Out.begin() + Raw.Offset);
}

} // namespace

std::vector<uint8_t> WritePe(const Image &I) {
  // Must come before the headers are written, since ImageEnd takes the last section.
  if (I.Sections.empty()) {
    throw Error("nothing to load: no allocated section");
  }
  Layout L = PlaceInFile(I);
  std::vector<uint8_t> Out(L.FileSize, 0);
  WriteFileHeaders(Out, I);
  WriteOptionalHeader(Out, I, L);
  for (size_t S = 0; S < I.Sections.size(); S++) {
    WriteSection(Out, S, I.Sections[S], L.Raw[S]);
  }
  return Out;
}

} // namespace elf2pe
