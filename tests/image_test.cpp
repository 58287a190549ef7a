// SPDX-License-Identifier: MIT
// What the firmware and Secure Boot signing ask of each image, read from
// the PE headers of the built files: PE32+ for x64 and AArch64, PE32 for IA32.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr uint16_t MACHINE_AMD64 = 0x8664, MACHINE_ARM64 = 0xAA64, MACHINE_I386 = 0x14C;
constexpr uint16_t PE32 = 0x10B, PE32_PLUS = 0x20B;
constexpr uint16_t SUBSYSTEM_EFI_APPLICATION = 10;
constexpr uint16_t DLL_NX_COMPAT = 0x0100;
constexpr uint32_t SCN_CNT_CODE = 0x20;
constexpr uint32_t SCN_CNT_DATA = 0x40 | 0x80; // initialized or not
constexpr uint32_t SCN_MEM_EXECUTE = 0x20000000;
constexpr uint32_t SCN_MEM_WRITE = 0x80000000;
constexpr int EXPORT_DIRECTORY = 0, IMPORT_DIRECTORY = 1, IAT_DIRECTORY = 12;

struct Section {
  std::string Name;
  uint32_t Characteristics;
};

struct Image {
  uint16_t Machine, Magic, Subsystem, DllCharacteristics;
  uint32_t TimeDateStamp, SectionAlignment, EntryPoint;
  std::vector<uint32_t> DirectorySizes;
  std::vector<Section> Sections;
};

template <typename T> T At(const std::vector<char> &File, size_t Offset) {
  T Value{};
  if (Offset + sizeof Value <= File.size()) {
    std::memcpy(&Value, File.data() + Offset, sizeof Value);
  }
  return Value;
}

std::vector<char> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

Image Parse(const std::vector<char> &File) {
  Image I{};
  size_t Pe = At<uint32_t>(File, 0x3C);
  size_t Coff = Pe + 4, Optional = Coff + 20;
  I.Machine = At<uint16_t>(File, Coff);
  I.TimeDateStamp = At<uint32_t>(File, Coff + 4);
  uint16_t SectionCount = At<uint16_t>(File, Coff + 2);
  uint16_t OptionalSize = At<uint16_t>(File, Coff + 16);
  I.Magic = At<uint16_t>(File, Optional);
  I.EntryPoint = At<uint32_t>(File, Optional + 16);
  I.SectionAlignment = At<uint32_t>(File, Optional + 32);
  I.Subsystem = At<uint16_t>(File, Optional + 68);
  I.DllCharacteristics = At<uint16_t>(File, Optional + 70);
  // PE32 has a 32-bit image base and stack and heap sizes, 16 bytes fewer.
  size_t Directories = Optional + (I.Magic == PE32 ? 96 : 112);
  uint32_t DirectoryCount = At<uint32_t>(File, Directories - 4);
  for (uint32_t D = 0; D < DirectoryCount && D < 16; D++) {
    I.DirectorySizes.push_back(At<uint32_t>(File, Directories + 8 * D + 4));
  }
  for (size_t S = 0, Header = Optional + OptionalSize; S < SectionCount;
       S++, Header += 40) {
    std::string Name(File.data() + Header, strnlen(File.data() + Header, 8));
    I.Sections.push_back({Name, At<uint32_t>(File, Header + 36)});
  }
  return I;
}

struct Target {
  std::string Arch;
  uint16_t Machine, Magic;
};

const Target TARGETS[] = {{"x64", MACHINE_AMD64, PE32_PLUS},
                          {"aa64", MACHINE_ARM64, PE32_PLUS},
                          {"ia32", MACHINE_I386, PE32}};

// The value of Key in the build's manifest, or "" if it has none.
std::string ManifestValue(const std::string &Key) {
  std::ifstream In(MANIFEST);
  for (std::string Line; std::getline(In, Line);) {
    if (Line.compare(0, Key.size() + 1, Key + "=") == 0) {
      return Line.substr(Key.size() + 1);
    }
  }
  return "";
}

std::string ImagePath(const Target &T, const char *Name) {
  return ManifestValue("image." + T.Arch + "." + Name);
}

// Every architecture the build makes images for is one of TARGETS.
TEST(Manifest, NamesOnlyArchitecturesTheseTestsKnow) {
  std::string Arches = ManifestValue("arches") + " ";
  std::string Known;
  for (const Target &T : TARGETS) {
    Known += T.Arch + " ";
  }
  EXPECT_EQ(Arches, Known);
}

class ImageTest : public ::testing::TestWithParam<std::tuple<Target, const char *>> {
protected:
  void SetUp() override {
    std::string Path = ImagePath(Arch(), std::get<1>(GetParam()));
    ASSERT_FALSE(Path.empty()) << "the manifest names no such image";
    File = ReadFile(Path);
    ASSERT_GT(File.size(), 0x40u) << "no image built";
    ASSERT_EQ(std::string(File.data(), 2), "MZ");
    ASSERT_EQ(std::string(File.data() + At<uint32_t>(File, 0x3C), 4),
              std::string("PE\0\0", 4));
    I = Parse(File);
  }
  const Target &Arch() const { return std::get<0>(GetParam()); }
  std::vector<char> File;
  Image I;
};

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

std::string Name(const ::testing::TestParamInfo<ImageTest::ParamType> &Info) {
  return std::string(std::get<1>(Info.param)) + "_" + std::get<0>(Info.param).Arch;
}

INSTANTIATE_TEST_SUITE_P(Images, ImageTest,
                         ::testing::Combine(::testing::ValuesIn(TARGETS),
                                            ::testing::Values("dirlist", "coldreset")),
                         Name);

class ColdResetImageTest : public ::testing::TestWithParam<Target> {};

TEST_P(ColdResetImageTest, HoldsCodeOnly) {
  Image I = Parse(ReadFile(ImagePath(GetParam(), "coldreset")));
  ASSERT_FALSE(I.Sections.empty());
  for (const Section &S : I.Sections) {
    EXPECT_TRUE(S.Characteristics & SCN_CNT_CODE) << S.Name;
    EXPECT_FALSE(S.Characteristics & SCN_CNT_DATA) << S.Name;
  }
}

INSTANTIATE_TEST_SUITE_P(Architectures, ColdResetImageTest, ::testing::ValuesIn(TARGETS),
                         [](const auto &Info) { return Info.param.Arch; });

} // namespace
