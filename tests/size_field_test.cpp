// SPDX-License-Identifier: MIT
#include <algorithm>
#include <iterator>

#include "support.h"

using ::testing::ElementsAre;

namespace {

constexpr UINT64 KiB = 1ULL << 10, MiB = 1ULL << 20, GiB = 1ULL << 30;

// LeadingSpaces plus the length of Rest must come to SIZE_FIELD_WIDTH: 12 spaces and "0 B" make 15
// units.
struct FieldCase {
  UINT64 ByteCount;
  size_t LeadingSpaces;
  const char *Rest;
};

// The formatter alone, without a console; and the model of the report,
// which the fuzzer trusts for every field, against the same table.
class SizeFieldTest : public ::testing::TestWithParam<FieldCase> {
protected:
  // Both parameterized tests compare with this one string, so the formatter and the model cannot
  // drift apart on a listed count.
  std::u16string Expected() const {
    return Widen(Spaces(GetParam().LeadingSpaces) + GetParam().Rest);
  }
};

TEST_P(SizeFieldTest, FormatsFifteenUnitsAndATerminator) {
  CHAR16 Field[SIZE_FIELD_UNITS + 1];
  // The filler makes a unit left unwritten show up, and the extra last element reveals a write
  // beyond the terminator.
  std::fill(std::begin(Field), std::end(Field), u'\xFFFF');
  FormatSizeField(GetParam().ByteCount, Field);
  // The explicit length compares all units, so an early terminator fails too.
  EXPECT_EQ(std::u16string(Field, SIZE_FIELD_WIDTH), Expected());
  EXPECT_EQ(Field[SIZE_FIELD_WIDTH], 0);
  EXPECT_EQ(Field[SIZE_FIELD_UNITS], u'\xFFFF') << "wrote past the terminator";
}

TEST_P(SizeFieldTest, ModelGivesTheSameField) {
  EXPECT_EQ(sim::ExpectedSizeField(GetParam().ByteCount), Expected());
}

// Counts sit on both sides of each unit change, and the tenth is cut, not rounded: 1535 / 1024 is
// 1.499, shown as 1.4. ByteCount must differ between cases because it forms the test name.
INSTANTIATE_TEST_SUITE_P(
    Counts, SizeFieldTest,
    ::testing::Values(
        FieldCase{0, 12, "0 B"}, FieldCase{1, 12, "1 B"}, FieldCase{KiB - 1, 9, "1023 B"},
        FieldCase{KiB, 10, "1.0 K"}, FieldCase{KiB + KiB / 2 - 1, 10, "1.4 K"},
        FieldCase{KiB + KiB / 2, 10, "1.5 K"}, FieldCase{2 * KiB - 1, 10, "1.9 K"},
        FieldCase{10 * KiB - 1, 10, "9.9 K"}, FieldCase{10 * KiB, 9, "10.0 K"},
        FieldCase{MiB - 1, 7, "1023.9 K"}, FieldCase{MiB, 10, "1.0 M"},
        FieldCase{GiB - 1, 7, "1023.9 M"}, FieldCase{GiB, 10, "1.0 G"},
        FieldCase{GiB + GiB / 2, 10, "1.5 G"}, FieldCase{1ULL << 40, 7, "1024.0 G"},
        FieldCase{1ULL << 63, 1, "8589934592.0 G"},
        FieldCase{10000000000ULL * GiB - 1, 1, "9999999999.9 G"},
        // Fifteen-unit texts lose their unit letter.
        FieldCase{10000000000ULL * GiB, 1, "10000000000.0 "},
        FieldCase{~0ULL, 1, "17179869183.9 "}),
    [](const auto &Info) { return "Bytes" + std::to_string(Info.param.ByteCount); });

using PrintSizeFieldTest = FirmwareTest;

TEST_F(PrintSizeFieldTest, PrintsTheFieldInOneCall) {
  // Sets gSystemTable to the simulated firmware's table, so it comes before the print.
  UseConsole();
  PrintSizeField(KiB + KiB / 2);
  // One element means one output call; padding and text sent separately would fail.
  EXPECT_THAT(Fw.Output(), ElementsAre(u"          1.5 K"));
}

} // namespace
