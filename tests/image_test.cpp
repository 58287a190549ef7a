// SPDX-License-Identifier: MIT
// What the firmware and Secure Boot signing ask of each image, read from
// the PE headers of the built files: the machine and format the
// architecture table gives it.
#include <gmock/gmock.h>

#include <sstream>

#include "image_support.h"
#include "pe/layout_rules.h"

using ::testing::IsEmpty;
using ::testing::Not;

namespace {

constexpr uint16_t SUBSYSTEM_EFI_APPLICATION = 10;
constexpr uint16_t DLL_NX_COMPAT = 0x0100;
constexpr int EXPORT_DIRECTORY = 0, IMPORT_DIRECTORY = 1, IAT_DIRECTORY = 12;

// The manifest gives the tests something to check: architectures and tools,
// and for each architecture a machine number and a format as the table
// writes them.
TEST(Manifest, GivesEachArchitectureAMachineAndAFormat) {
  EXPECT_FALSE(Tools().empty());
  ASSERT_FALSE(Targets().empty());
  for (const Target &T : Targets()) {
    EXPECT_NE(T.Machine, 0) << T.Arch << ": "
                            << ManifestValue("arch." + T.Arch + ".pe_machine");
    EXPECT_NE(T.Magic, 0) << T.Arch << ": "
                          << ManifestValue("arch." + T.Arch + ".pe_format");
  }
}

class ImageTest : public BuiltImageTest {};

TEST_P(ImageTest, IsAnEfiApplicationForItsArchitecture) {
  EXPECT_EQ(I.Machine, Arch().Machine);
  EXPECT_EQ(I.Magic, Arch().Magic);
  EXPECT_EQ(I.Subsystem, SUBSYSTEM_EFI_APPLICATION);
  EXPECT_NE(I.EntryPoint, 0u);
}

TEST_P(ImageTest, ImportsAndExportsNothing) {
  ASSERT_GT(I.DirectorySizes.size(), static_cast<size_t>(IAT_DIRECTORY));
  EXPECT_EQ(I.DirectorySizes[EXPORT_DIRECTORY], 0u);
  EXPECT_EQ(I.DirectorySizes[IMPORT_DIRECTORY], 0u);
  EXPECT_EQ(I.DirectorySizes[IAT_DIRECTORY], 0u);
}

TEST_P(ImageTest, MeetsTheMemoryProtectionPolicy) {
  EXPECT_TRUE(I.DllCharacteristics & DLL_NX_COMPAT);
  EXPECT_EQ(I.SectionAlignment, 4096u);
  for (const Section &S : I.Sections) {
    uint32_t WriteExecute = SCN_MEM_WRITE | SCN_MEM_EXECUTE;
    EXPECT_NE(S.Characteristics & WriteExecute, WriteExecute) << S.Name;
  }
}

TEST_P(ImageTest, CarriesNoTimeStamp) {
  EXPECT_EQ(I.TimeDateStamp, 0u);
}

TEST_P(ImageTest, BreaksNoLayoutRule) {
  EXPECT_THAT(BrokenLayoutRules(File), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Images, ImageTest, EveryImage(), ImageName);

// The names of the sections of the object files Objects (the manifest's
// space-separated list) that hold a variable: writable and not empty.
std::vector<std::string> SectionsWithVariables(const std::string &Objects) {
  std::vector<std::string> Found;
  std::istringstream List(Objects);
  for (std::string Path; List >> Path;) {
    for (const Section &S : ParseObject(ReadFile(Path))) {
      if ((S.Characteristics & SCN_MEM_WRITE) && S.SizeOfRawData > 0) {
        Found.push_back(Path + ": " + S.Name);
      }
    }
  }
  return Found;
}

class ToolOnArchTest : public ::testing::TestWithParam<Target> {};

// Besides its code, only the SBAT metadata.
TEST_P(ToolOnArchTest, ColdResetHoldsCodeAndItsSbatOnly) {
  Image I = ParseImage(ReadFile(ImagePath(GetParam(), "coldreset")));
  ASSERT_NE(FindSection(I.Sections, ".text"), nullptr);
  for (const Section &S : I.Sections) {
    uint32_t Data = SCN_CNT_INITIALIZED_DATA | SCN_CNT_UNINITIALIZED_DATA;
    if (S.Name != ".sbat") {
      EXPECT_TRUE(S.Characteristics & SCN_CNT_CODE) << S.Name;
      EXPECT_FALSE(S.Characteristics & Data) << S.Name;
    }
  }
}

// Its link folds the data sections into .text, which is only right while
// they are empty; dirlist's variables show that the check finds them.
TEST_P(ToolOnArchTest, ColdResetObjectsDefineNoVariable) {
  std::string Objects = ManifestValue("objects." + GetParam().Arch + ".coldreset");
  ASSERT_FALSE(Objects.empty());
  EXPECT_THAT(SectionsWithVariables(Objects), IsEmpty());
  std::string DirlistObjects = ManifestValue("objects." + GetParam().Arch + ".dirlist");
  EXPECT_THAT(SectionsWithVariables(DirlistObjects), Not(IsEmpty()));
}

INSTANTIATE_TEST_SUITE_P(Architectures, ToolOnArchTest, ::testing::ValuesIn(Targets()),
                         [](const auto &Info) { return Info.param.Arch; });

} // namespace
