// SPDX-License-Identifier: MIT
#include "pe_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

// Reads PE images and COFF object files from bytes in memory into plain structures, and looks up
// sections and their data. Both kinds share one section table parser and differ only in how the
// table is found: an image leads there through the offset at 0x3C and its optional header, an
// object from its very start. IsPeImage is the check to make before ParseImage, which does not
// test the signatures itself.
constexpr size_t SECTION_ENTRY_SIZE = 40, COFF_HEADER_SIZE = 20;

std::vector<Section> ParseSectionTable(const Bytes &File, size_t Table, size_t Count) {
  std::vector<Section> Sections;
  for (size_t Entry = Table; Sections.size() < Count; Entry += SECTION_ENTRY_SIZE) {
    // The ninth byte stays zero, so a name that fills all eight bytes still ends.
    char Name[9] = {};
    for (size_t I = 0; I < 8; I++) {
      Name[I] = At<char>(File, Entry + I);
    }
    Sections.push_back({Name, At<uint32_t>(File, Entry + SEC_VIRTUAL_SIZE),
                        At<uint32_t>(File, Entry + SEC_VIRTUAL_ADDRESS),
                        At<uint32_t>(File, Entry + SEC_SIZE_OF_RAW_DATA),
                        At<uint32_t>(File, Entry + SEC_POINTER_TO_RAW_DATA),
                        At<uint32_t>(File, Entry + SEC_CHARACTERISTICS), Entry});
  }
  return Sections;
}

} // namespace

Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  // A file that can't be opened gives no bytes, which IsPeImage then turns down by size.
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

bool IsPeImage(const Bytes &File) {
  return File.size() > 0x40 && At<uint16_t>(File, 0) == 0x5A4D &&
         At<uint32_t>(File, At<uint32_t>(File, 0x3C)) == 0x00004550;
}

Image ParseImage(const Bytes &File) {
  Image I{};
  // The offset at 0x3C leads to the four-byte signature, and the COFF header follows it.
  size_t Coff = At<uint32_t>(File, 0x3C) + 4;
  I.OptionalHeader = Coff + COFF_HEADER_SIZE;
  size_t Optional = I.OptionalHeader;
  I.Machine = At<uint16_t>(File, Coff);
  I.TimeDateStamp = At<uint32_t>(File, Coff + 4);
  uint16_t SectionCount = At<uint16_t>(File, Coff + 2);
  uint16_t OptionalSize = At<uint16_t>(File, Coff + 16);
  I.Magic = At<uint16_t>(File, Optional);
  I.EntryPoint = At<uint32_t>(File, Optional + 16);
  I.SectionAlignment = At<uint32_t>(File, Optional + OPT_SECTION_ALIGNMENT);
  I.FileAlignment = At<uint32_t>(File, Optional + OPT_FILE_ALIGNMENT);
  I.SizeOfImage = At<uint32_t>(File, Optional + OPT_SIZE_OF_IMAGE);
  I.SizeOfHeaders = At<uint32_t>(File, Optional + OPT_SIZE_OF_HEADERS);
  I.Subsystem = At<uint16_t>(File, Optional + 68);
  I.DllCharacteristics = At<uint16_t>(File, Optional + 70);
  // PE32 has a 32-bit image base and stack and heap sizes, 16 bytes fewer.
  size_t Directories = Optional + (I.Magic == PE32 ? 96 : 112);
  uint32_t DirectoryCount = At<uint32_t>(File, Directories - 4);
  // The cap of 16 keeps an overlarge count in the header from running on into the bytes behind the
  // directories.
  for (uint32_t D = 0; D < DirectoryCount && D < 16; D++) {
    I.DirectorySizes.push_back(At<uint32_t>(File, Directories + 8 * D + 4));
  }
  I.Sections = ParseSectionTable(File, Optional + OptionalSize, SectionCount);
  I.SectionTableEnd = Optional + OptionalSize + SECTION_ENTRY_SIZE * SectionCount;
  return I;
}

std::vector<Section> ParseObject(const Bytes &File) {
  size_t Table = COFF_HEADER_SIZE + At<uint16_t>(File, 16);
  return ParseSectionTable(File, Table, At<uint16_t>(File, 2));
}

// The result points into the caller's vector, so it lasts only as long as that stays unchanged. Of
// several sections with one name, the first is found.
const Section *FindSection(const std::vector<Section> &Sections,
                           const std::string &Name) {
  auto Found = std::find_if(Sections.begin(), Sections.end(),
                            [&](const Section &S) { return S.Name == Name; });
  return Found == Sections.end() ? nullptr : &*Found;
}

std::string SectionData(const Bytes &File, const Section &S) {
  // The smaller size leaves out file padding: 0x123 bytes in memory with 0x200 in the file give
  // 0x123.
  size_t Size = std::min(S.VirtualSize, S.SizeOfRawData);
  // The start is tested first so that the subtraction can't wrap around.
  if (S.PointerToRawData > File.size() || Size > File.size() - S.PointerToRawData) {
    return "";
  }
  return std::string(File.data() + S.PointerToRawData, Size);
}
