// SPDX-License-Identifier: MIT
#include "support.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Checks the console printing and text helpers against a simulated firmware that records the text
// of each output call. Fixtures built on ConsoleTest call UseConsole before the test body, then
// print and compare Fw.Output() with the exact list of calls, so splitting or merging calls fails
// as much as wrong text. The tests of FormatDecimal, AsciiToUcs2 and CompareUcs2 need no console
// and look at results or buffers directly.
class ConsoleTest : public FirmwareTest {
protected:
  void SetUp() override { UseConsole(); }
};

struct DecimalCase {
  UINT64 Value;
  const char16_t *Text;
};

class PrintDecimalTest : public ConsoleTest,
                         public ::testing::WithParamInterface<DecimalCase> {};

TEST_P(PrintDecimalTest, PrintsDigitsInOneCall) {
  PrintDecimal(GetParam().Value);
  EXPECT_THAT(Fw.Output(), ElementsAre(GetParam().Text));
}

// The generator names each test by its value, so the values must differ from one another. 10 and
// 100 catch dropped zeros, and the last is the largest 64-bit value.
INSTANTIATE_TEST_SUITE_P(
    Values, PrintDecimalTest,
    ::testing::Values(DecimalCase{0, u"0"}, DecimalCase{7, u"7"}, DecimalCase{10, u"10"},
                      DecimalCase{100, u"100"}, DecimalCase{1234, u"1234"},
                      DecimalCase{1ULL << 32, u"4294967296"},
                      DecimalCase{(1ULL << 48) + 9, u"281474976710665"},
                      DecimalCase{~0ULL, u"18446744073709551615"}),
    [](const auto &Info) { return "Value" + std::to_string(Info.param.Value); });

// Every count of digits and every byte of the value, at each side of where
// it changes: the digits are the library's.
TEST(FormatDecimalTest, AgreesWithTheLibraryAtEveryBoundary) {
  // Neither loop below produces these two: the smallest value they add is 1, and the largest is
  // 10^19 + 9.
  std::vector<UINT64> Values{0, ~0ULL};
  // 10^19 is the highest power of ten that fits in 64 bits. The multiplication after it wraps, but
  // the loop ends before that value is used.
  for (UINT64 Power = 10, K = 1; K <= 19; Power *= 10, K++) {
    Values.insert(Values.end(), {Power - 1, Power, Power + 9});
  }
  // Bit stops at 63, since shifting a 64-bit value by 64 is undefined.
  for (int Bit = 1; Bit < 64; Bit++) {
    Values.insert(Values.end(), {(1ULL << Bit) - 1, 1ULL << Bit});
  }
  for (UINT64 Value : Values) {
    CHAR16 Digits[DECIMAL_BUFFER_UNITS];
    UINTN Count = FormatDecimal(Value, Digits);
    // The string is built from Count, so the check does not depend on a terminator after the
    // digits.
    EXPECT_EQ(std::u16string(Digits, Count), Widen(std::to_string(Value))) << Value;
  }
}

struct PaddedCase {
  const char *Name;
  std::u16string Text;
  INT32 Width;
  // The width less the length of the text, but never below 0: 40 - 3 = 37 for abc.
  size_t Spaces; // one-space calls expected after the text
};

class PrintPaddedTest : public ConsoleTest,
                        public ::testing::WithParamInterface<PaddedCase> {};

TEST_P(PrintPaddedTest, PrintsTextThenOneCallPerSpace) {
  const PaddedCase &Case = GetParam();
  PrintPadded(Case.Text.c_str(), Case.Width);
  // The text counts as a call even when empty, so the Empty case expects 41 calls: one empty text
  // and 40 spaces.
  std::vector<std::u16string> Expected{Case.Text};
  Expected.insert(Expected.end(), Case.Spaces, u" ");
  EXPECT_EQ(Fw.Output(), Expected);
}

// The negative width guards the signed comparison: read as unsigned, -3 would ask for billions of
// spaces.
INSTANTIATE_TEST_SUITE_P(Widths, PrintPaddedTest,
                         ::testing::Values(PaddedCase{"Short", u"abc", 40, 37},
                                           PaddedCase{"OneUnitShort", Units(39), 40, 1},
                                           PaddedCase{"ExactlyTheWidth", Units(40), 40,
                                                      0},
                                           PaddedCase{"OverTheWidth", Units(45), 40, 0},
                                           PaddedCase{"Empty", u"", 40, 40},
                                           PaddedCase{"NoWidth", u"abc", 0, 0},
                                           PaddedCase{"NegativeWidth", u"abc", -3, 0},
                                           PaddedCase{"EmptyWithNoWidth", u"", 0, 0}),
                         CaseName);

// Both ways in hand the console the empty UCS-2 text, once.
struct PrinterCase {
  const char *Name;
  // A plain function pointer is enough because the lambdas below capture nothing.
  void (*Print)();
};

class EmptyTextTest : public ConsoleTest,
                      public ::testing::WithParamInterface<PrinterCase> {};

TEST_P(EmptyTextTest, MakesOneEmptyCall) {
  GetParam().Print();
  EXPECT_THAT(Fw.Output(), ElementsAre(u""));
}

INSTANTIATE_TEST_SUITE_P(
    Printers, EmptyTextTest,
    ::testing::Values(PrinterCase{"PrintText", [] { PrintText(""); }},
                      PrinterCase{"PrintUcs2", [] { PrintUcs2(u""); }}),
    CaseName);

TEST_F(ConsoleTest, PrintTextPassesLineEndsUnchanged) {
  PrintText("ab\r\n");
  // ASSERT rather than EXPECT, because the next line indexes the first call and must not run when
  // there is none.
  ASSERT_EQ(Fw.Output().size(), 1u);
  EXPECT_EQ(Fw.Output()[0], u"ab\r\n");
}

TEST_F(ConsoleTest, PrintTextOfLongestTextFillsTheBuffer) {
  // One unit fewer than the buffer holds, which leaves room for the terminator.
  std::string Longest(TEXT_BUFFER_UNITS - 1, 'q');
  PrintText(Longest.c_str());
  EXPECT_THAT(Fw.Output(), ElementsAre(Widen(Longest)));
}

TEST_F(ConsoleTest, PrintTextRefusesTextLongerThanTheBuffer) {
  // One character more than the longest text that fits: the characters alone would fill the
  // buffer, with no unit left for the terminator. Nothing may be printed, not even a shortened
  // text.
  std::string TooLong(TEXT_BUFFER_UNITS, 'q');
  PrintText(TooLong.c_str());
  EXPECT_THAT(Fw.Output(), IsEmpty());
}

TEST_F(ConsoleTest, FailingConsoleChangesNothingThatFollows) {
  // The failure stays set for the whole test. Every call is still expected in order, including
  // both spaces that pad abc to 5, so no printer may stop at an error.
  Fw.Fail.OutputString = EFI_DEVICE_ERROR;
  PrintPadded(u"abc", 5);
  PrintText("x");
  PrintDecimal(42);
  EXPECT_THAT(Fw.Output(), ElementsAre(u"abc", u" ", u" ", u"x", u"42"));
}

// Room for the widened text and a canary after its terminator.
struct WidenCase {
  const char *Name;
  std::string Source;
  std::u16string Expected;
};

class AsciiToUcs2Test : public ::testing::TestWithParam<WidenCase> {};

TEST_P(AsciiToUcs2Test, WidensEachByteAndTerminates) {
  const WidenCase &Case = GetParam();
  // The two extra units are for the terminator and the canary. Filling with 0xFFFF makes a missing
  // terminator show up: for A the buffer must end as A, 0, 0xFFFF.
  std::u16string Buffer(Case.Source.size() + 2, u'\xFFFF');
  AsciiToUcs2(Case.Source.c_str(), Buffer.data());
  EXPECT_EQ(Buffer.substr(0, Case.Expected.size()), Case.Expected);
  EXPECT_EQ(Buffer[Case.Expected.size()], 0);
  EXPECT_EQ(Buffer[Case.Expected.size() + 1], u'\xFFFF') << "wrote past the terminator";
}

// The byte 0xC3 catches sign extension: widened through a signed char it would become 0xFFC3
// instead of 0x00C3.
INSTANTIATE_TEST_SUITE_P(
    Texts, AsciiToUcs2Test,
    ::testing::Values(WidenCase{"Empty", "", u""}, WidenCase{"OneLetter", "A", u"A"},
                      WidenCase{"LineEnd", "Total\r\n", u"Total\r\n"},
                      // Bytes above 0x7F widen as Latin-1.
                      WidenCase{"Latin1", "\xC3\x7F", u"\u00C3\u007F"}),
    CaseName);

struct CompareCase {
  const char *Name;
  std::u16string A, B;
  // -1, 0 or 1 for A before, equal to or after B.
  int Sign;
};

class CompareUcs2Test : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareUcs2Test, OrdersByUnsignedUnits) {
  const CompareCase &Case = GetParam();
  INT32 Result = CompareUcs2(Case.A.c_str(), Case.B.c_str());
  // The result is reduced to its sign, so any positive or negative number is accepted and not just
  // 1 or -1.
  EXPECT_EQ((Result > 0) - (Result < 0), Case.Sign) << "result " << Result;
}

// HighUnitAfterLow would come out reversed if units were compared as signed 16-bit numbers, where
// 0xFFFF is -1. UpperBeforeLower rules out ignoring case, and the dot pairs check that a text
// sorts before any longer one it begins.
INSTANTIATE_TEST_SUITE_P(
    Pairs, CompareUcs2Test,
    ::testing::Values(CompareCase{"BothEmpty", u"", u"", 0},
                      CompareCase{"Dot", u".", u".", 0},
                      CompareCase{"DotDot", u"..", u"..", 0},
                      CompareCase{"DotBeforeDotDot", u".", u"..", -1},
                      CompareCase{"DotDotAfterDot", u"..", u".", 1},
                      CompareCase{"EmptyBeforeDot", u"", u".", -1},
                      CompareCase{"Letters", u"a", u"b", -1},
                      CompareCase{"UpperBeforeLower", u"EFI", u"efi", -1},
                      CompareCase{"HighUnitAfterLow", u"\xFFFF", u"\x0001", 1},
                      CompareCase{"LongerAfterItsStart", u"...", u"..", 1}),
    CaseName);

} // namespace
