// SPDX-License-Identifier: MIT
// elf2pe on small ELF files made in memory: the PE headers field by field,
// and how ELF sections become PE sections.
#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"

namespace {

using elf_writer::A;
using elf_writer::Filled;
using elf_writer::W;
using elf_writer::X;

// Code, constants, data and zeroed data, a page each.
elf_writer::Writer Typical() {
  elf_writer::Writer Elf;
  Elf.Entry = 0x1010;
  Elf.Add({".text", A | X, 0x1000, Filled(0x30, 0x11)});
  Elf.Add({".rodata", A, 0x2000, Filled(0x10, 0x22)});
  Elf.Add({".data", W | A, 0x3000, Filled(0x18, 0x33)});
  Elf.Zeroed(".bss", 0x4000, 0x20);
  return Elf;
}

TEST(Elf2PeHeaders, DescribeAnEfiApplicationForRiscV64) {
  std::vector<uint8_t> File = elf2pe::Convert(Typical().Bytes(), RISCV64);
  PeReader Pe(File);
  EXPECT_EQ(Pe.At(0, 2), 0x5A4Du);             // "MZ"
  EXPECT_EQ(Pe.At(Pe.Coff() - 4, 4), 0x4550u); // "PE\0\0"
  EXPECT_EQ(Pe.CoffField(0, 2), 0x5064u);      // the machine given
  EXPECT_EQ(Pe.CoffField(2, 2), 4u);           // sections
  EXPECT_EQ(Pe.CoffField(4, 4), 0u);           // time stamp
  EXPECT_EQ(Pe.CoffField(8, 8), 0u);           // no symbol table
  EXPECT_EQ(Pe.CoffField(16, 2), 240u);        // PE32+ optional header, 16 directories
  EXPECT_EQ(Pe.CoffField(18, 2), 0x22u);       // executable, large address aware
  EXPECT_EQ(Pe.OptionalField(0, 2), 0x20Bu);   // PE32+
  EXPECT_EQ(Pe.OptionalField(4, 4), 0x200u);   // code
  EXPECT_EQ(Pe.OptionalField(8, 4), 0x400u);   // initialised data
  EXPECT_EQ(Pe.OptionalField(12, 4), 0x200u);  // uninitialised data
  EXPECT_EQ(Pe.OptionalField(16, 4), 0x1010u); // entry point: the ELF's
  EXPECT_EQ(Pe.OptionalField(20, 4), 0x1000u); // base of code
  EXPECT_EQ(Pe.OptionalField(24, 8), 0u);      // image base
  EXPECT_EQ(Pe.OptionalField(32, 4), 0x1000u); // section alignment
  EXPECT_EQ(Pe.OptionalField(36, 4), 0x200u);  // file alignment
  EXPECT_EQ(Pe.OptionalField(56, 4), 0x5000u); // size of image: to the end of .bss's page
  EXPECT_EQ(Pe.OptionalField(60, 4), 0x200u);  // size of headers
  EXPECT_EQ(Pe.OptionalField(64, 4), 0u);      // checksum
  EXPECT_EQ(Pe.OptionalField(68, 2), 10u);     // EFI application
  EXPECT_EQ(Pe.OptionalField(70, 2), 0x100u);  // NX compatible
  EXPECT_EQ(Pe.OptionalField(108, 4), 16u);    // data directories
  for (int D = 0; D < 16; D++) {
    EXPECT_EQ(Pe.DirectoryRva(D), 0u) << "directory " << D;
    EXPECT_EQ(Pe.DirectorySize(D), 0u) << "directory " << D;
  }
  EXPECT_EQ(File.size(), 0x800u); // the headers and three sections with data
}

TEST(Elf2PeHeaders, LeaveNoByteUnwrittenAfterTheSectionTable) {
  std::vector<uint8_t> File = elf2pe::Convert(Typical().Bytes(), RISCV64);
  size_t TableEnd = PeReader(File).Optional() + 240 + 4 * 40;
  ASSERT_LE(TableEnd, 0x200u);
  EXPECT_TRUE(std::all_of(File.begin() + TableEnd, File.begin() + 0x200,
                          [](uint8_t B) { return B == 0; }));
}

TEST(Elf2PeSections, OneForEachClassWithItsDataInTheFile) {
  std::vector<uint8_t> File = elf2pe::Convert(Typical().Bytes(), RISCV64);
  PeReader Pe(File);
  std::vector<PeSection> Sections = Pe.Sections();
  std::vector<PeSection> Expected = {{".text", 0x30, 0x1000, 0x200, 0x200, TEXT},
                                     {".rdata", 0x10, 0x2000, 0x200, 0x400, RDATA},
                                     {".data", 0x18, 0x3000, 0x200, 0x600, DATA},
                                     {".bss", 0x20, 0x4000, 0, 0, BSS}};
  ASSERT_EQ(Sections, Expected);
  EXPECT_EQ(Pe.Raw(Sections[0]), Padded(Filled(0x30, 0x11), 0x200));
  EXPECT_EQ(Pe.Raw(Sections[1]), Padded(Filled(0x10, 0x22), 0x200));
  EXPECT_EQ(Pe.Raw(Sections[2]), Padded(Filled(0x18, 0x33), 0x200));
}

TEST(Elf2PeSections, NeighboursOfOneClassShareASectionWithTheGapZeroed) {
  elf_writer::Writer Elf;
  Elf.Add({".text", A | X, 0x1000, Filled(0x10, 0x11)});
  Elf.Add({".text.hot", A | X, 0x1020, Filled(0x10, 0x44)});
  // Listed out of address order: the addresses decide.
  Elf.Add({".srodata", A, 0x2008, Filled(0x8, 0x66)});
  Elf.Add({".rodata", A, 0x2000, Filled(0x8, 0x55)});
  std::vector<uint8_t> File = elf2pe::Convert(Elf.Bytes(), RISCV64);
  PeReader Pe(File);
  std::vector<PeSection> Sections = Pe.Sections();
  std::vector<PeSection> Expected = {{".text", 0x30, 0x1000, 0x200, 0x200, TEXT},
                                     {".rdata", 0x10, 0x2000, 0x200, 0x400, RDATA}};
  ASSERT_EQ(Sections, Expected);
  std::vector<uint8_t> Code = Filled(0x10, 0x11);
  Code.resize(0x20, 0);
  Code.resize(0x30, 0x44);
  EXPECT_EQ(Pe.Raw(Sections[0]), Padded(Code, 0x200));
  std::vector<uint8_t> Constants = Filled(0x8, 0x55);
  Constants.resize(0x10, 0x66);
  EXPECT_EQ(Pe.Raw(Sections[1]), Padded(Constants, 0x200));
}

TEST(Elf2PeSections, SbatStandsAloneAsReadOnlyDataAfterOtherConstants) {
  const std::string Sbat = "sbat,1,SBAT Version,sbat,1,x\n";
  elf_writer::Writer Elf;
  Elf.Add({".text", A | X, 0x1000, Filled(0x10, 0x11)});
  Elf.Add({".rodata", A, 0x2000, Filled(0x10, 0x22)});
  Elf.Add({".sbat", A, 0x3000, {Sbat.begin(), Sbat.end()}});
  std::vector<uint8_t> File = elf2pe::Convert(Elf.Bytes(), RISCV64);
  PeReader Pe(File);
  std::vector<PeSection> Sections = Pe.Sections();
  std::vector<PeSection> Expected = {
      {".text", 0x10, 0x1000, 0x200, 0x200, TEXT},
      {".rdata", 0x10, 0x2000, 0x200, 0x400, RDATA},
      {".sbat", uint32_t(Sbat.size()), 0x3000, 0x200, 0x600, RDATA}};
  ASSERT_EQ(Sections, Expected);
  EXPECT_EQ(Pe.Raw(Sections[2]), Padded({Sbat.begin(), Sbat.end()}, 0x200));
}

TEST(Elf2PeSections, ZeroedDataTakesNoFileSpaceWhereverItStands) {
  elf_writer::Writer Elf;
  Elf.Add({".text", A | X, 0x1000, Filled(0x10, 0x11)});
  Elf.Zeroed(".sbss", 0x2000, 0x8);
  Elf.Zeroed(".bss", 0x2008, 0x1000); // into the next page
  Elf.Add({".data", W | A, 0x4000, Filled(0x8, 0x33)});
  std::vector<uint8_t> File = elf2pe::Convert(Elf.Bytes(), RISCV64);
  std::vector<PeSection> Expected = {{".text", 0x10, 0x1000, 0x200, 0x200, TEXT},
                                     {".bss", 0x1008, 0x2000, 0, 0, BSS},
                                     {".data", 0x8, 0x4000, 0x200, 0x400, DATA}};
  EXPECT_EQ(PeReader(File).Sections(), Expected);
  EXPECT_EQ(File.size(), 0x600u);
}

// Sections of alternating classes, a page each: the size of the headers
// grows with their table, which must fit in the first page.
struct HeadersCase {
  int Sections;
  uint32_t HeadersSize; // 0: refused
};

class Elf2PeHeadersSize : public ::testing::TestWithParam<HeadersCase> {};

TEST_P(Elf2PeHeadersSize, RoundsToTheFileAlignmentWithinThePage) {
  elf_writer::Writer Elf;
  for (int S = 0; S < GetParam().Sections; S++) {
    Elf.Add({S % 2 ? ".rodata" : ".text", S % 2 ? A : A | X, 0x1000 * (S + 1ull),
             Filled(0x10, 0x11)});
  }
  std::vector<uint8_t> Bytes = Elf.Bytes();
  if (GetParam().HeadersSize == 0) {
    EXPECT_EQ(Refusal(Bytes),
              std::to_string(GetParam().Sections) +
                  " sections: their headers do not fit in the first 4 KiB");
    return;
  }
  std::vector<uint8_t> File = elf2pe::Convert(Bytes, RISCV64);
  PeReader Pe(File);
  EXPECT_EQ(Pe.OptionalField(60, 4), GetParam().HeadersSize);
  EXPECT_EQ(Pe.Sections().front().RawOffset, GetParam().HeadersSize);
}

// 0x148 bytes before the section table, 40 for each section's header.
INSTANTIATE_TEST_SUITE_P(Sections, Elf2PeHeadersSize,
                         ::testing::Values(HeadersCase{4, 0x200}, HeadersCase{5, 0x400},
                                           HeadersCase{94, 0x1000}, HeadersCase{95, 0}),
                         [](const auto &Info) {
                           return "Of" + std::to_string(Info.param.Sections);
                         });

} // namespace
