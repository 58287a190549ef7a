// SPDX-License-Identifier: MIT
// elf2pe as a program: what it writes, its one-line refusals and exit
// statuses; and the converter on a real link for each architecture that
// takes the ELF route, made with its images' flags and linker script.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "program.h"
#include "support.h"

namespace {

using host_test::ReadFile;
using host_test::WriteFile;

constexpr uint32_t R_RISCV_HI20 = 26;

class Elf2PeProgram : public host_test::ProgramTest {
protected:
  void SetUp() override {
    ProgramTest::SetUp();
    In = (Dir / "in.elf").string();
    Out = (Dir / "out.efi").string();
  }

  // Runs elf2pe with Arguments: its exit status, and its stderr in Errors.
  int Elf2Pe(const std::string &Arguments) { return Run(ELF2PE " " + Arguments); }

  std::string In, Out;
};

// With the largest machine number there is.
TEST_F(Elf2PeProgram, WritesTheConvertedImage) {
  std::vector<uint8_t> Elf = CodeWith(0); // R_RISCV_NONE
  WriteFile(In, Elf);
  EXPECT_EQ(Elf2Pe(In + " " + Out + " 0xFFFF"), 0);
  EXPECT_EQ(Errors, "");
  EXPECT_EQ(ReadFile(Out), elf2pe::Convert(Elf, 0xFFFF));
}

TEST_F(Elf2PeProgram, RefusesInOneLineAndLeavesNoImage) {
  WriteFile(In, CodeWith(R_RISCV_HI20));
  WriteFile(Out, {'o', 'l', 'd'}); // an image from an earlier run
  EXPECT_EQ(Elf2Pe(In + " " + Out + " 0x5064"), 1);
  EXPECT_EQ(Errors, "elf2pe: " + In +
                        ": relocation R_RISCV_HI20 (26) at .text+0x4 depends on the load "
                        "address\n");
  EXPECT_FALSE(std::filesystem::exists(Out));
}

TEST_F(Elf2PeProgram, RefusesAnInputItCannotRead) {
  EXPECT_EQ(Elf2Pe(In + " " + Out + " 0x5064"), 1);
  EXPECT_EQ(Errors, "elf2pe: " + In + ": cannot be read\n");
  EXPECT_FALSE(std::filesystem::exists(Out));
}

// A machine that is no 0x and hex digits, or past 16 bits, among them.
TEST_F(Elf2PeProgram, SaysItsUsageForOtherArguments) {
  std::string Files = In + " " + Out + " ";
  for (const std::string &Arguments :
       {std::string(), In, In + " " + Out, Files + "0x5064 more", Files + "0x10000",
        Files + "0x", Files + "5064", Files + "0x50G4", Files + "0x5064 ''",
        Files + "' 0x5064'", Files + "-0x1"}) {
    EXPECT_EQ(Elf2Pe(Arguments), 2) << Arguments;
    EXPECT_EQ(Errors, "usage: elf2pe IN.elf OUT.efi MACHINE\n") << Arguments;
    EXPECT_FALSE(std::filesystem::exists(Out)) << Arguments;
  }
}

// One architecture's sample: its name, its PE machine as the build gives
// it, and the ELF file linked for it.
struct Sample {
  std::string Arch;
  uint16_t Machine;
  std::string Path;
};

// SAMPLES: "ARCH=MACHINE=PATH,...", one for each architecture of the ELF
// route.
std::vector<Sample> Samples() {
  std::vector<Sample> All;
  std::istringstream List(SAMPLES);
  for (std::string Item; std::getline(List, Item, ',');) {
    size_t Arch = Item.find('='), Machine = Item.find('=', Arch + 1);
    std::string Number = Item.substr(Arch + 1, Machine - Arch - 1);
    All.push_back({Item.substr(0, Arch), uint16_t(std::stoul(Number, nullptr, 16)),
                   Item.substr(Machine + 1)});
  }
  return All;
}

// The sample: code, constants, SBAT, a table of two pointers to texts, and a
// counter in zeroed data.
class Elf2PeRealLink : public ::testing::TestWithParam<Sample> {
protected:
  void SetUp() override {
    Elf = ReadFile(GetParam().Path);
    ASSERT_FALSE(Elf.empty()) << "no sample built at " << GetParam().Path;
    File = elf2pe::Convert(Elf, GetParam().Machine);
    Sections = PeReader(File).Sections();
  }
  const PeSection &Named(const std::string &Name) const {
    static const PeSection None{};
    for (const PeSection &S : Sections) {
      if (S.Name == Name) {
        return S;
      }
    }
    ADD_FAILURE() << "no section " << Name;
    return None;
  }
  std::vector<uint8_t> Elf, File;
  std::vector<PeSection> Sections;
};

TEST_P(Elf2PeRealLink, GivesEachKindItsOwnPagesInOrder) {
  const std::pair<const char *, uint32_t> Kinds[] = {{".text", TEXT},  {".rdata", RDATA},
                                                     {".sbat", RDATA}, {".data", DATA},
                                                     {".bss", BSS},    {".reloc", RELOC}};
  ASSERT_EQ(Sections.size(), std::size(Kinds));
  uint64_t FreeFrom = 0x1000;
  for (size_t S = 0; S < Sections.size(); S++) {
    EXPECT_EQ(Sections[S].Name, Kinds[S].first);
    EXPECT_EQ(Sections[S].Characteristics, Kinds[S].second) << Sections[S].Name;
    EXPECT_EQ(Sections[S].Rva % 0x1000, 0u) << Sections[S].Name;
    EXPECT_GE(Sections[S].Rva, FreeFrom) << Sections[S].Name;
    FreeFrom = uint64_t(Sections[S].Rva) + Sections[S].VirtualSize;
  }
  PeReader Pe(File);
  EXPECT_EQ(Pe.OptionalField(16, 4), Field(Elf, 24, 8)); // the ELF's entry point
  std::vector<uint8_t> Sbat = Pe.Raw(Named(".sbat"));
  EXPECT_EQ(std::string(Sbat.begin(), Sbat.begin() + 20), "sbat,1,SBAT Version,");
}

TEST_P(Elf2PeRealLink, RelocatesEachPointerToItsText) {
  PeReader Pe(File);
  const PeSection &Reloc = Named(".reloc"), &Data = Named(".data"),
                  &Texts = Named(".rdata");
  EXPECT_EQ(Pe.DirectoryRva(BASE_RELOCATION_DIRECTORY), Reloc.Rva);
  EXPECT_EQ(Pe.DirectorySize(BASE_RELOCATION_DIRECTORY), Reloc.VirtualSize);
  std::vector<uint8_t> Table = Pe.Raw(Reloc), DataBytes = Pe.Raw(Data);
  int Pointers = 0;
  for (size_t Block = 0; Block < Reloc.VirtualSize; Block += Field(Table, Block + 4, 4)) {
    uint32_t Page = uint32_t(Field(Table, Block, 4)),
             Size = uint32_t(Field(Table, Block + 4, 4));
    ASSERT_GE(Size, 8u);
    for (size_t Entry = Block + 8; Entry < Block + Size; Entry += 2) {
      uint16_t Value = uint16_t(Field(Table, Entry, 2));
      if (Value >> 12 == 0) {
        continue; // padding
      }
      EXPECT_EQ(Value >> 12, 10); // DIR64
      uint32_t Rva = Page + (Value & 0xFFF);
      ASSERT_GE(Rva, Data.Rva);
      uint64_t Target = Field(DataBytes, Rva - Data.Rva, 8);
      EXPECT_GE(Target, Texts.Rva);
      EXPECT_LT(Target, uint64_t(Texts.Rva) + Texts.VirtualSize);
      Pointers++;
    }
  }
  EXPECT_EQ(Pointers, 2);
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Elf2PeRealLink);
INSTANTIATE_TEST_SUITE_P(Samples, Elf2PeRealLink, ::testing::ValuesIn(Samples()),
                         [](const auto &Info) { return Info.param.Arch; });

} // namespace
