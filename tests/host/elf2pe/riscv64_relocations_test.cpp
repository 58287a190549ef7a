// SPDX-License-Identifier: MIT
// RISC-V 64's relocation types: those that do not depend on the load
// address are passed over, any other is refused with its name, section and
// offset (the 64-bit absolute address, R_RISCV_64, is relocation_test's).
#include <gtest/gtest.h>

#include "support.h"

namespace {

// Name serves as part of the test's name and, for the refused types, as the text the converter
// must print.
struct TypeCase {
  uint32_t Number;
  const char *Name;
};

// PC-relative, label differences, linker hints.
class Elf2PeRiscv64PassedOver : public ::testing::TestWithParam<TypeCase> {};

TEST_P(Elf2PeRiscv64PassedOver, LeavesNoTrace) {
  std::vector<uint8_t> Elf = CodeWith(GetParam().Number);
  // Asked first so that a refusal shows its line as a plain mismatch; Convert below would throw it
  // as an exception.
  ASSERT_EQ(Refusal(Elf), "");
  std::vector<uint8_t> File = elf2pe::Convert(Elf);
  // One section means .text alone: the type was neither refused nor turned into an entry of a
  // .reloc section.
  EXPECT_EQ(PeReader(File).Sections().size(), 1u);
}

// Only the number reaches the converter in this suite. The list is spelled out type by type, so a
// type that drops out of the converter's table fails under its own name.
INSTANTIATE_TEST_SUITE_P(
    Types, Elf2PeRiscv64PassedOver,
    ::testing::Values(TypeCase{0, "R_RISCV_NONE"}, TypeCase{16, "R_RISCV_BRANCH"},
                      TypeCase{17, "R_RISCV_JAL"}, TypeCase{18, "R_RISCV_CALL"},
                      TypeCase{19, "R_RISCV_CALL_PLT"},
                      TypeCase{23, "R_RISCV_PCREL_HI20"},
                      TypeCase{24, "R_RISCV_PCREL_LO12_I"},
                      TypeCase{25, "R_RISCV_PCREL_LO12_S"}, TypeCase{33, "R_RISCV_ADD8"},
                      TypeCase{34, "R_RISCV_ADD16"}, TypeCase{35, "R_RISCV_ADD32"},
                      TypeCase{36, "R_RISCV_ADD64"}, TypeCase{37, "R_RISCV_SUB8"},
                      TypeCase{38, "R_RISCV_SUB16"}, TypeCase{39, "R_RISCV_SUB32"},
                      TypeCase{40, "R_RISCV_SUB64"}, TypeCase{43, "R_RISCV_ALIGN"},
                      TypeCase{44, "R_RISCV_RVC_BRANCH"},
                      TypeCase{45, "R_RISCV_RVC_JUMP"}, TypeCase{51, "R_RISCV_RELAX"},
                      TypeCase{52, "R_RISCV_SUB6"}, TypeCase{53, "R_RISCV_SET6"},
                      TypeCase{54, "R_RISCV_SET8"}, TypeCase{55, "R_RISCV_SET16"},
                      TypeCase{56, "R_RISCV_SET32"}, TypeCase{57, "R_RISCV_32_PCREL"},
                      TypeCase{59, "R_RISCV_PLT32"}, TypeCase{60, "R_RISCV_SET_ULEB128"},
                      TypeCase{61, "R_RISCV_SUB_ULEB128"}),
    [](const auto &Info) { return Info.param.Name; });

class Elf2PeRiscv64Refused : public ::testing::TestWithParam<TypeCase> {};

// CodeWith puts the relocation at 0x1004 in a .text that starts at 0x1000, hence the offset 0x4.
// Type 26 must give "relocation R_RISCV_HI20 (26) at .text+0x4 depends on the load address".
TEST_P(Elf2PeRiscv64Refused, IsNamedWithItsSectionAndOffset) {
  EXPECT_EQ(Refusal(CodeWith(GetParam().Number)),
            "relocation " + std::string(GetParam().Name) + " (" +
                std::to_string(GetParam().Number) +
                ") at .text+0x4 depends on the load address");
}

// 13 and 192 stand for numbers the converter has no name for. They must be refused like the known
// ones, because passing over an unknown type could leave an address in the image that the loader
// does not adjust.
INSTANTIATE_TEST_SUITE_P(
    Types, Elf2PeRiscv64Refused,
    ::testing::Values(
        TypeCase{1, "R_RISCV_32"}, TypeCase{3, "R_RISCV_RELATIVE"},
        TypeCase{5, "R_RISCV_JUMP_SLOT"}, TypeCase{11, "R_RISCV_TLS_TPREL64"},
        TypeCase{20, "R_RISCV_GOT_HI20"}, TypeCase{22, "R_RISCV_TLS_GD_HI20"},
        TypeCase{26, "R_RISCV_HI20"}, TypeCase{27, "R_RISCV_LO12_I"},
        TypeCase{28, "R_RISCV_LO12_S"}, TypeCase{29, "R_RISCV_TPREL_HI20"},
        TypeCase{41, "R_RISCV_GOT32_PCREL"}, TypeCase{46, "R_RISCV_RVC_LUI"},
        TypeCase{58, "R_RISCV_IRELATIVE"}, TypeCase{62, "R_RISCV_TLSDESC_HI20"},
        TypeCase{13, "of unknown type"}, TypeCase{192, "of unknown type"}),
    [](const auto &Info) {
      // GoogleTest allows only letters, digits and underscores in these names and wants them
      // distinct. "of unknown type" has spaces and occurs twice, so the number makes Unknown13 and
      // Unknown192.
      std::string Name = Info.param.Name;
      return Name == "of unknown type" ? "Unknown" + std::to_string(Info.param.Number)
                                       : Name;
    });

} // namespace
