// SPDX-License-Identifier: MIT
// Each layout rule catches what it names: a copy of a built image, damaged
// in one field, breaks the rule, where the image itself breaks none.
#include <gmock/gmock.h>

#include <cctype>
#include <ostream>

#include "image_support.h"
#include "pe/layout_rules.h"

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// Copies a built dirlist image into memory, damages one field, and expects the layout check to
// name the rule that the damage breaks. Each table row pairs a rule with a function that edits the
// bytes, and the suite runs every row against each architecture. The image is parsed before the
// edit, so the offsets and sizes a row works from are those of the undamaged file. The built files
// themselves are only read.
struct Damage {
  const char *Rule;
  const char *What;
  void (*Apply)(Bytes &File, const Image &I);
};

// GoogleTest finds this by argument lookup and uses it to show the parameter in its messages, in
// place of a dump of the struct's bytes.
void PrintTo(const Damage &D, std::ostream *Out) {
  *Out << D.What;
}

// Where the field at Offset within section Name's table entry lies.
size_t Field(const Image &I, const char *Name, size_t Offset) {
  const Section *S = FindSection(I.Sections, Name);
  // Offset 0 is the start of the file, not a table entry, so the test asserts that the sections
  // exist before any damage is applied.
  return S == nullptr ? 0 : S->Entry + Offset;
}

// The sum is formed in 64 bits and cut back to 32, so a negative Delta works: 1024 with -1 becomes
// 1023.
void Add(Bytes &File, size_t Offset, int64_t Delta) {
  Put<uint32_t>(File, Offset, static_cast<uint32_t>(At<uint32_t>(File, Offset) + Delta));
}

const Damage DAMAGES[] = {
    {Rule::RAW_DATA_IN_FILE, "file one byte short",
     [](Bytes &F, const Image &) { F.pop_back(); }},
    {Rule::RAW_DATA_AFTER_HEADERS, "text data inside the headers",
     [](Bytes &F, const Image &I) {
       // One alignment step below the end of the headers, so the pointer stays aligned: 1024 - 512
       // gives 512.
       Put<uint32_t>(F, Field(I, ".text", SEC_POINTER_TO_RAW_DATA),
                     I.SizeOfHeaders - I.FileAlignment);
     }},
    {Rule::RAW_DATA_ALIGNED, "text raw size one short",
     [](Bytes &F, const Image &I) {
       Add(F, Field(I, ".text", SEC_SIZE_OF_RAW_DATA), -1);
     }},
    {Rule::RAW_DATA_ALIGNED, "sbat data one byte on",
     [](Bytes &F, const Image &I) {
       Add(F, Field(I, ".sbat", SEC_POINTER_TO_RAW_DATA), 1);
     }},
    // What lld-link makes of .bss by default: read by shim as a section
    // inside the headers.
    {Rule::INITIALISED_HAS_DATA, "bss flagged as initialised data",
     [](Bytes &F, const Image &I) {
       Put<uint32_t>(F, Field(I, ".bss", SEC_CHARACTERISTICS),
                     SCN_CNT_INITIALIZED_DATA | SCN_MEM_READ | SCN_MEM_WRITE);
     }},
    {Rule::UNINITIALISED_HAS_NONE, "sbat flagged as uninitialised data",
     [](Bytes &F, const Image &I) {
       Put<uint32_t>(F, Field(I, ".sbat", SEC_CHARACTERISTICS),
                     SCN_CNT_UNINITIALIZED_DATA | SCN_MEM_READ);
     }},
    {Rule::ASCENDING, "bss at the address of text",
     [](Bytes &F, const Image &I) {
       Put<uint32_t>(F, Field(I, ".bss", SEC_VIRTUAL_ADDRESS),
                     FindSection(I.Sections, ".text")->VirtualAddress);
     }},
    {Rule::ASCENDING, "text one byte into bss",
     [](Bytes &F, const Image &I) {
       const Section *Text = FindSection(I.Sections, ".text");
       uint32_t Room =
           FindSection(I.Sections, ".bss")->VirtualAddress - Text->VirtualAddress;
       // Room is the distance between the two starts, so one byte more overlaps. With .text at
       // 4096 and .bss at 12288, Room is 8192 and a size of 8193 ends at 12289.
       Put<uint32_t>(F, Field(I, ".text", SEC_VIRTUAL_SIZE), Room + 1);
     }},
    {Rule::SECTIONS_ALIGNED, "bss half a page on",
     [](Bytes &F, const Image &I) {
       Add(F, Field(I, ".bss", SEC_VIRTUAL_ADDRESS), I.SectionAlignment / 2);
     }},
    {Rule::FIRST_AFTER_HEADERS, "text at address 0",
     [](Bytes &F, const Image &I) {
       Put<uint32_t>(F, Field(I, ".text", SEC_VIRTUAL_ADDRESS), 0);
     }},
    {Rule::HEADERS_ALIGNED, "headers one byte short",
     [](Bytes &F, const Image &I) {
       Add(F, I.OptionalHeader + OPT_SIZE_OF_HEADERS, -1);
     }},
    {Rule::HEADERS_HOLD_TABLE, "headers end before the section table",
     [](Bytes &F, const Image &I) {
       // The integer division rounds the table's end down to an aligned value: 600 with an
       // alignment of 512 gives 512.
       Put<uint32_t>(F, I.OptionalHeader + OPT_SIZE_OF_HEADERS,
                     I.SectionTableEnd / I.FileAlignment * I.FileAlignment);
     }},
    {Rule::HEADERS_HOLD_TABLE, "headers past the end of the file",
     [](Bytes &F, const Image &I) {
       Put<uint32_t>(F, I.OptionalHeader + OPT_SIZE_OF_HEADERS,
                     static_cast<uint32_t>(F.size()) + I.FileAlignment);
     }},
    {Rule::IMAGE_SIZE, "image size a page too large",
     [](Bytes &F, const Image &I) {
       Add(F, I.OptionalHeader + OPT_SIZE_OF_IMAGE, I.SectionAlignment);
     }},
    {Rule::IMAGE_SIZE, "image size a page too small",
     [](Bytes &F, const Image &I) {
       Add(F, I.OptionalHeader + OPT_SIZE_OF_IMAGE, -int64_t{I.SectionAlignment});
     }},
};

// dirlist's images have code, variables and the SBAT text: every kind of section.
class LayoutRuleTest : public ::testing::TestWithParam<std::tuple<Target, Damage>> {};

TEST_P(LayoutRuleTest, CatchesTheDamage) {
  const Damage &D = std::get<1>(GetParam());
  Bytes File = ReadFile(ImagePath(std::get<0>(GetParam()), "dirlist"));
  ASSERT_TRUE(IsPeImage(File));
  // Without this, an image that already broke the rule would pass the last check whatever the
  // damage did.
  ASSERT_THAT(BrokenLayoutRules(File), IsEmpty());
  Image I = ParseImage(File);
  for (const char *Name : {".text", ".bss", ".sbat"}) {
    ASSERT_NE(FindSection(I.Sections, Name), nullptr) << Name;
  }
  D.Apply(File, I);
  // Contains allows for one damage breaking further rules; the colon keeps a rule from matching a
  // longer name that begins the same way.
  EXPECT_THAT(BrokenLayoutRules(File), Contains(StartsWith(std::string(D.Rule) + ":")));
}

std::string CaseName(const ::testing::TestParamInfo<LayoutRuleTest::ParamType> &Info) {
  std::string Name = std::get<0>(Info.param).Arch + "_" + std::get<1>(Info.param).What;
  for (char &C : Name) {
    // GoogleTest takes only letters, digits and underscores here, and names must be unique, so
    // descriptions must still differ after this. The cast matters because isalnum is undefined for
    // negative values other than EOF.
    C = std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
  }
  return Name;
}

INSTANTIATE_TEST_SUITE_P(Damaged, LayoutRuleTest,
                         ::testing::Combine(::testing::ValuesIn(Targets()),
                                            ::testing::ValuesIn(DAMAGES)),
                         CaseName);

} // namespace
