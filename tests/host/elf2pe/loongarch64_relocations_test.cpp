// SPDX-License-Identifier: MIT
// LoongArch 64's relocation types: those that do not depend on the load
// address are passed over, any other is refused with its name, section and
// offset; a 64-bit absolute address, R_LARCH_64, becomes a DIR64 base
// relocation in an image of LoongArch 64's machine.
#include "relocation_types.h"

#include "support.h"

namespace {

constexpr uint16_t EM_LOONGARCH = 258;
constexpr uint32_t R_LARCH_64 = 2;

// PC-relative, page-relative (the image moves by whole pages), label
// differences, linker hints.
INSTANTIATE_TEST_SUITE_P(Loongarch64, Elf2PePassedOver,
                         ::testing::ValuesIn(TypesOf(
                             EM_LOONGARCH,
                             {{0, "R_LARCH_NONE"},          {20, "R_LARCH_MARK_LA"},
                              {21, "R_LARCH_MARK_PCREL"},   {47, "R_LARCH_ADD8"},
                              {49, "R_LARCH_ADD24"},        {51, "R_LARCH_ADD64"},
                              {52, "R_LARCH_SUB8"},         {56, "R_LARCH_SUB64"},
                              {64, "R_LARCH_B16"},          {65, "R_LARCH_B21"},
                              {66, "R_LARCH_B26"},          {71, "R_LARCH_PCALA_HI20"},
                              {72, "R_LARCH_PCALA_LO12"},   {73, "R_LARCH_PCALA64_LO20"},
                              {74, "R_LARCH_PCALA64_HI12"}, {99, "R_LARCH_32_PCREL"},
                              {100, "R_LARCH_RELAX"},       {102, "R_LARCH_ALIGN"},
                              {103, "R_LARCH_PCREL20_S2"},  {105, "R_LARCH_ADD6"},
                              {106, "R_LARCH_SUB6"},        {107, "R_LARCH_ADD_ULEB128"},
                              {108, "R_LARCH_SUB_ULEB128"}, {109, "R_LARCH_64_PCREL"},
                              {110, "R_LARCH_CALL36"}})),
                         TypeCaseName);

// Absolute addresses in instructions or in 32 bits, GOT and TLS slots,
// dynamic linking; the first psABI's stack machine (22 to 46), a reserved
// number (101) and one past the table.
INSTANTIATE_TEST_SUITE_P(
    Loongarch64, Elf2PeRefused,
    ::testing::ValuesIn(TypesOf(EM_LOONGARCH, {{1, "R_LARCH_32"},
                                               {3, "R_LARCH_RELATIVE"},
                                               {5, "R_LARCH_JUMP_SLOT"},
                                               {11, "R_LARCH_TLS_TPREL64"},
                                               {12, "R_LARCH_IRELATIVE"},
                                               {14, "R_LARCH_TLS_DESC64"},
                                               {67, "R_LARCH_ABS_HI20"},
                                               {68, "R_LARCH_ABS_LO12"},
                                               {70, "R_LARCH_ABS64_HI12"},
                                               {75, "R_LARCH_GOT_PC_HI20"},
                                               {76, "R_LARCH_GOT_PC_LO12"},
                                               {82, "R_LARCH_GOT64_HI12"},
                                               {83, "R_LARCH_TLS_LE_HI20"},
                                               {98, "R_LARCH_TLS_GD_HI20"},
                                               {111, "R_LARCH_TLS_DESC_PC_HI20"},
                                               {126, "R_LARCH_TLS_DESC_PCREL20_S2"},
                                               {22, "of unknown type"},
                                               {46, "of unknown type"},
                                               {101, "of unknown type"},
                                               {127, "of unknown type"}})),
    TypeCaseName);

TEST(Elf2PeLoongarch64, WritesItsMachineAndADir64ForAnAbsoluteAddress) {
  elf_writer::Writer Elf;
  Elf.Machine = EM_LOONGARCH;
  Elf.Add(
      {".text", elf_writer::A | elf_writer::X, 0x1000, elf_writer::Filled(0x10, 0x11)});
  size_t Data = Elf.Add(
      {".data", elf_writer::W | elf_writer::A, 0x2000, elf_writer::Filled(0x10, 0x22)});
  Elf.Relocate(Data, {{0x2008, R_LARCH_64}});
  std::vector<uint8_t> File = elf2pe::Convert(Elf.Bytes(), 0x6264); // LOONGARCH64
  PeReader Pe(File);
  EXPECT_EQ(Pe.CoffField(0, 2), 0x6264u);
  ASSERT_EQ(Pe.DirectorySize(BASE_RELOCATION_DIRECTORY), 12u);
  EXPECT_EQ(Pe.Raw(Pe.Sections().back()),
            Padded({0x00, 0x20, 0, 0, 12, 0, 0, 0, 0x08, 0xA0, 0, 0}, 0x200));
}

} // namespace
