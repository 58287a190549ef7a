// SPDX-License-Identifier: MIT
// elf2pe's relocations, whatever the architecture: 64-bit absolute
// addresses become a .reloc section of DIR64 entries, a block for each
// page, and must patch bytes of their section. Made with RISC-V 64's types
// (its own are in riscv64_relocations_test.cpp).
#include <gtest/gtest.h>

#include "base_relocations.h"
#include "support.h"

namespace {

using elf_writer::A;
using elf_writer::Filled;
using elf_writer::W;
using elf_writer::X;

// One type for each treatment in a loaded section: R_RISCV_64 becomes a DIR64 entry, R_RISCV_32 is
// refused, and R_RISCV_PCREL_HI20 is passed over.
constexpr uint32_t R_RISCV_64 = 2, R_RISCV_32 = 1, R_RISCV_PCREL_HI20 = 23;

TEST(Elf2PeRelocations, AbsoluteAddressesBecomeDir64EntriesPageByPage) {
  elf_writer::Writer Elf;
  size_t Text = Elf.Add({".text", A | X, 0x1000, Filled(0x10, 0x11)});
  size_t Data = Elf.Add({".data", W | A, 0x3000, Filled(0x1010, 0x33)});
  // PC-relative, so page 0x1000 must get no block in the table below.
  Elf.Relocate(Text, {{0x1000, R_RISCV_PCREL_HI20}});
  // Given out of address order on purpose for the check: the table must come out sorted by page
  // and by offset. 0x3FF8 is the last place whose 8 bytes still fit in page 0x3000.
  Elf.Relocate(Data, {{0x4000, R_RISCV_64}, {0x3008, R_RISCV_64}, {0x3FF8, R_RISCV_64}});
  std::vector<uint8_t> File = elf2pe::Convert(Elf.Bytes(), RISCV64);
  PeReader Pe(File);
  std::vector<PeSection> Sections = Pe.Sections();
  ASSERT_EQ(Sections.size(), 3u);
  // .data ends at 0x3000 + 0x1010 = 0x4010, so the next free page is 0x5000. In the file, .text
  // rounds up to 0x200 bytes and .data to 0x1200; after 0x200 of headers that puts .reloc at
  // 0x1600.
  EXPECT_EQ(Sections[2], (PeSection{".reloc", 24, 0x5000, 0x200, 0x1600, RELOC}));
  EXPECT_EQ(Pe.DirectoryRva(BASE_RELOCATION_DIRECTORY), 0x5000u);
  EXPECT_EQ(Pe.DirectorySize(BASE_RELOCATION_DIRECTORY), 24u);
  EXPECT_EQ(Pe.OptionalField(56, 4), 0x6000u); // size of image: through .reloc
  // A block is its page RVA, its size, then 2-byte entries with type 10 in the top four bits and
  // the page offset below: 0x3FF8 gives 0xAFF8, stored F8 AF. The first block is 8 + 2 * 2 = 12
  // bytes; the second is 8 + 2, padded to 12.
  std::vector<uint8_t> Table = {
      0x00, 0x30, 0, 0, 12, 0, 0, 0, 0x08, 0xA0, 0xF8, 0xAF, // page 0x3000
      0x00, 0x40, 0, 0, 12, 0, 0, 0, 0x00, 0xA0, 0x00, 0x00, // page 0x4000, padded
  };
  EXPECT_EQ(Pe.Raw(Sections[2]), Padded(Table, 0x200));
}

// A loader adds the load offset once for each entry, so a place listed twice would be moved twice.
TEST(Elf2PeRelocations, ASecondForOnePlaceAddsNoEntry) {
  elf_writer::Writer Elf;
  Elf.Add({".text", A | X, 0x1000, Filled(0x10, 0x11)});
  size_t Data = Elf.Add({".data", W | A, 0x2000, Filled(0x10, 0x33)});
  Elf.Relocate(Data, {{0x2008, R_RISCV_64}, {0x2008, R_RISCV_64}});
  std::vector<uint8_t> File = elf2pe::Convert(Elf.Bytes(), RISCV64);
  PeReader Pe(File);
  ASSERT_EQ(Pe.DirectorySize(BASE_RELOCATION_DIRECTORY), 12u);
  // The size cannot tell the two outcomes apart, as two entries also make 12 bytes. The zero
  // padding where a second 08 A0 would be is what proves the duplicate was dropped.
  EXPECT_EQ(Pe.Raw(Pe.Sections().back()),
            Padded({0x00, 0x20, 0, 0, 12, 0, 0, 0, 0x08, 0xA0, 0, 0}, 0x200));
}

TEST(Elf2PeRelocations, NoneNeededGivesNoRelocationSection) {
  std::vector<uint8_t> File = elf2pe::Convert(CodeWith(R_RISCV_PCREL_HI20), RISCV64);
  PeReader Pe(File);
  EXPECT_EQ(Pe.Sections().size(), 1u);
  EXPECT_EQ(Pe.DirectoryRva(BASE_RELOCATION_DIRECTORY), 0u);
  EXPECT_EQ(Pe.DirectorySize(BASE_RELOCATION_DIRECTORY), 0u);
}

// Rvas are in ascending order in each case. Table is the exact result, without the padding to
// 0x200 that the section gets in a file.
struct BlockCase {
  const char *Name;
  std::vector<uint32_t> Rvas;
  std::vector<uint8_t> Table;
};

class Elf2PeBaseRelocations : public ::testing::TestWithParam<BlockCase> {};

// Calls the table builder directly, which allows places no 8-byte patch in these small ELF files
// would reach, such as 0xFFFFE010.
TEST_P(Elf2PeBaseRelocations, MakeABlockForEachPageInFourByteSteps) {
  EXPECT_EQ(elf2pe::BaseRelocations(GetParam().Rvas), GetParam().Table);
}

// Blocks stay multiples of four bytes: three entries make 8 + 3 * 2 = 14, padded to 16. 0x2FFF and
// 0x3000 are neighbours but fall in different pages, so each gets a block. No RVAs give no bytes
// at all, not an empty block.
INSTANTIATE_TEST_SUITE_P(
    Rvas, Elf2PeBaseRelocations,
    ::testing::Values(BlockCase{"None", {}, {}},
                      BlockCase{"OnePaddedToFourBytes",
                                {0x3008},
                                {0x00, 0x30, 0, 0, 12, 0, 0, 0, 0x08, 0xA0, 0, 0}},
                      BlockCase{"FirstAndLastOffsetOfAPageShareItsBlock",
                                {0x3000, 0x3FFF},
                                {0x00, 0x30, 0, 0, 12, 0, 0, 0, 0x00, 0xA0, 0xFF, 0xAF}},
                      BlockCase{"OnePastThePageStartsTheNextBlock",
                                {0x2FFF, 0x3000},
                                {0x00, 0x20, 0, 0, 12, 0, 0, 0, 0xFF, 0xAF, 0, 0,
                                 0x00, 0x30, 0, 0, 12, 0, 0, 0, 0x00, 0xA0, 0, 0}},
                      BlockCase{"ThreePaddedToFourBytes",
                                {0x1000, 0x1008, 0x1010},
                                {0x00, 0x10, 0, 0, 16, 0, 0, 0, 0x00, 0xA0, 0x08, 0xA0,
                                 0x10, 0xA0, 0, 0}},
                      BlockCase{"PageHighInThe32BitRange",
                                {0xFFFFE010},
                                {0x00, 0xE0, 0xFF, 0xFF, 12, 0, 0, 0, 0x10, 0xA0, 0, 0}}),
    [](const auto &Info) { return Info.param.Name; });

// An R_RISCV_64 patches 8 bytes, which must lie in the section's file data.
struct Dir64Case {
  const char *Name;
  // The virtual address of the first of the 8 patched bytes, not an offset into the section.
  uint64_t Address;
  const char *Refusal; // empty: converts
};

class Elf2PeDir64Place : public ::testing::TestWithParam<Dir64Case> {};

TEST_P(Elf2PeDir64Place, MustBeWithinTheSectionsBytes) {
  elf_writer::Writer Elf;
  Elf.Add({".text", A | X, 0x1000, Filled(0x10, 0x11)});
  size_t Data = Elf.Add({".data", W | A, 0x2000, Filled(0x10, 0x33)});
  size_t Bss = Elf.Zeroed(".bss", 0x3000, 0x10);
  // Only the zeroed-data case belongs to .bss. 0x1FF8 stays with .data, so that it lies below the
  // section it is recorded for.
  Elf.Relocate(GetParam().Address >= 0x3000 ? Bss : Data,
               {{GetParam().Address, R_RISCV_64}});
  EXPECT_EQ(Refusal(Elf.Bytes()), GetParam().Refusal);
}

// .data ends at 0x2010: 0x2008 + 8 just fits and 0x2009 + 8 is one byte over. Below the section
// there is no offset to give, so the message quotes the address. 0x3000 is inside .bss in memory,
// but .bss has no bytes in the file to patch.
INSTANTIATE_TEST_SUITE_P(
    Places, Elf2PeDir64Place,
    ::testing::Values(
        Dir64Case{"FirstEightBytes", 0x2000, ""}, Dir64Case{"LastEightBytes", 0x2008, ""},
        Dir64Case{"OneBytePastTheEnd", 0x2009,
                  "relocation R_RISCV_64 (2) at .data+0x9 patches bytes outside the "
                  "section's contents"},
        Dir64Case{"BelowTheSection", 0x1FF8,
                  "relocation R_RISCV_64 (2) at 0x1ff8, below .data patches bytes "
                  "outside the section's contents"},
        Dir64Case{"InZeroedData", 0x3000,
                  "relocation R_RISCV_64 (2) at .bss+0x0 patches bytes outside the "
                  "section's contents"}),
    [](const auto &Info) { return Info.param.Name; });

TEST(Elf2PeRelocations, OfSectionsNeverLoadedArePassedOver) {
  elf_writer::Writer Elf;
  Elf.Add({".text", A | X, 0x1000, Filled(0x10, 0x11)});
  size_t Debug = Elf.Add({".debug_info", 0, 0, Filled(0x10, 0)});
  // In a loaded section the first would be refused and the second would add a .reloc section. Here
  // neither may happen, and .text stays the only section.
  Elf.Relocate(Debug, {{0x0, R_RISCV_32}, {0x8, R_RISCV_64}});
  std::vector<uint8_t> File = elf2pe::Convert(Elf.Bytes(), RISCV64);
  EXPECT_EQ(PeReader(File).Sections().size(), 1u);
}

TEST(Elf2PeRelocations, OfNoSectionAreRefused) {
  elf_writer::Writer Elf;
  Elf.Add({".text", A | X, 0x1000, Filled(0x10, 0x11)});
  // 99 is far beyond this file's few sections, so the relocations have no target. Without the A
  // flag the section is not taken for dynamic relocations, which get another refusal.
  Elf.Add({".rela.gone", 0, 0, Filled(24, 0), elf_writer::RELA, 0, 99});
  EXPECT_EQ(Refusal(Elf.Bytes()), "relocation section .rela.gone applies to no section");
}

} // namespace
