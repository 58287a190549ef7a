// SPDX-License-Identifier: MIT
// The tests relocation_types.h declares, on code with one relocation of
// the type.
#include "relocation_types.h"

#include "support.h"

std::vector<TypeCase>
TypesOf(uint16_t Machine, const std::vector<std::pair<uint32_t, const char *>> &Types) {
  std::vector<TypeCase> Cases;
  for (const auto &[Number, Name] : Types) {
    // Machine goes into each case because the fixtures are shared by all architectures.
    Cases.push_back({Machine, Number, Name});
  }
  return Cases;
}

std::string TypeCaseName(const ::testing::TestParamInfo<TypeCase> &Info) {
  std::string Name = Info.param.Name;
  // Test names may not contain spaces, and the number keeps several unknown types apart: 13
  // becomes Unknown13.
  return Name == "of unknown type" ? "Unknown" + std::to_string(Info.param.Number) : Name;
}

TEST_P(Elf2PePassedOver, LeavesNoTrace) {
  std::vector<uint8_t> Elf = CodeWith(GetParam().Number, GetParam().Machine);
  // Stops here on a refusal, so its text is shown before Convert is tried.
  ASSERT_EQ(Refusal(Elf), "");
  std::vector<uint8_t> File = elf2pe::Convert(Elf, RISCV64);
  // Just .text: a .reloc section would make two.
  EXPECT_EQ(PeReader(File).Sections().size(), 1u);
}

TEST_P(Elf2PeRefused, IsNamedWithItsSectionAndOffset) {
  EXPECT_EQ(Refusal(CodeWith(GetParam().Number, GetParam().Machine)),
            "relocation " + std::string(GetParam().Name) + " (" +
                std::to_string(GetParam().Number) +
                ") at .text+0x4 depends on the load address");
}
