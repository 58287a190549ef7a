// SPDX-License-Identifier: MIT
// Every image carries the SBAT metadata that shim checks before it starts
// one: a .sbat section of its own holding the CSV text of the convention.
#include <gmock/gmock.h>

#include <sstream>
#include <vector>

#include "image_support.h"

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

constexpr char CONVENTION_LINE[] =
    "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md";

std::vector<std::string> Split(const std::string &Text, char Separator) {
  std::vector<std::string> Parts;
  std::istringstream In(Text);
  for (std::string Part; std::getline(In, Part, Separator);) {
    Parts.push_back(Part);
  }
  return Parts;
}

class SbatTest : public BuiltImageTest {};

// Read-only initialised data, neither code nor discardable: shim reads it
// in the file and the firmware maps it like any constant.
TEST_P(SbatTest, IsASectionOfReadOnlyDataOfItsOwn) {
  int Count = 0;
  for (const Section &S : I.Sections) {
    Count += S.Name == ".sbat";
  }
  EXPECT_EQ(Count, 1);
  const Section *Sbat = FindSection(I.Sections, ".sbat");
  ASSERT_NE(Sbat, nullptr);
  EXPECT_EQ(Sbat->Characteristics, SCN_CNT_INITIALIZED_DATA | SCN_MEM_READ);
  EXPECT_GT(Sbat->VirtualSize, 0u);
  EXPECT_LE(Sbat->VirtualSize, Sbat->SizeOfRawData);
}

// The convention's line, then the tool's, each ended by a newline, and
// nothing else: no terminator or padding within the section's size.
TEST_P(SbatTest, HoldsTheConventionsLineThenTheTools) {
  const Section *Sbat = FindSection(I.Sections, ".sbat");
  ASSERT_NE(Sbat, nullptr);
  std::string Text = SectionData(File, *Sbat);
  ASSERT_EQ(Text.size(), Sbat->VirtualSize);
  ASSERT_FALSE(Text.empty());
  EXPECT_EQ(Text.back(), '\n');
  EXPECT_EQ(Text.find('\0'), std::string::npos);
  std::vector<std::string> Lines = Split(Text, '\n');
  ASSERT_EQ(Lines.size(), 2u) << Text;
  EXPECT_EQ(Lines[0], CONVENTION_LINE);
}

// Component, generation, vendor, vendor's package, version and URL: the
// project is its own vendor, and the version is the release's.
TEST_P(SbatTest, NamesTheToolItsGenerationAndTheRelease) {
  const Section *Sbat = FindSection(I.Sections, ".sbat");
  ASSERT_NE(Sbat, nullptr);
  std::vector<std::string> Lines = Split(SectionData(File, *Sbat), '\n');
  ASSERT_EQ(Lines.size(), 2u);
  std::string Generation = ManifestValue("sbat.generation." + Tool());
  std::string Package = ManifestValue("package"), Version = ManifestValue("version");
  std::string Homepage = ManifestValue("homepage");
  EXPECT_THAT(Generation, MatchesRegex("[1-9][0-9]*"));
  EXPECT_THAT(Version, MatchesRegex("[0-9]+(\\.[0-9]+)*"));
  EXPECT_THAT(Homepage, StartsWith("https://"));
  EXPECT_THAT(Split(Lines[1], ','),
              ElementsAre(Tool(), Generation, Package, Package, Version, Homepage));
}

INSTANTIATE_TEST_SUITE_P(Images, SbatTest, EveryImage(), ImageName);

} // namespace
