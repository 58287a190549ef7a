// SPDX-License-Identifier: MIT
// The names fatwrite gives a folder's entries: UTF-8 to UTF-16, the 8.3
// name with its case bits or a long name, and short names unique within
// the folder (fatwrite_test.sh checks whole volumes with fsck.fat and mtools).
#include "fat_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The 11 bytes as FAT stores them, with no dot: the base padded with spaces to eight, then the
// extension to three, so README.TXT reads "README  TXT".
std::string Short(const fat::Name &N) {
  return std::string(N.Short.begin(), N.Short.end());
}

// The result keeps the order of Names, which lets the tests below find a name's entry by its
// index.
std::vector<fat::Name> Folder(std::vector<std::u16string> Names) {
  return fat::NameFolder(Names);
}

TEST(Utf16, DecodesEveryLengthOfSequence) {
  EXPECT_EQ(fat::Utf16("a"), u"a");
  EXPECT_EQ(fat::Utf16("na\xC3\xAFve"), u"na\u00EFve");
  EXPECT_EQ(fat::Utf16("\xE6\x97\xA5"), u"\u65E5");
  // Past U+FFFF a character takes a surrogate pair: U+1F389 less 0x10000 is 0xF389, whose top ten
  // bits, 0x3C, give 0xD83C and low ten, 0x389, give 0xDF89. The next line is U+10FFFF, the last
  // code point.
  EXPECT_EQ(fat::Utf16("\xF0\x9F\x8E\x89"), std::u16string({0xD83C, 0xDF89}));
  EXPECT_EQ(fat::Utf16("\xF4\x8F\xBF\xBF"), std::u16string({0xDBFF, 0xDFFF}));
}

TEST(Utf16, RefusesWhatIsNotUtf8) {
  // In order: a continuation byte alone, a sequence cut short, "/" overlong in two bytes and in
  // three, a surrogate, a value past U+10FFFF, a five-byte form, and a lead byte followed by "(".
  for (const char *Bad : {"\x80", "a\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xC3\x28"}) {
    EXPECT_FALSE(fat::Utf16(Bad)) << Bad;
  }
}

struct Case {
  std::u16string Name;
  std::string Short;
  uint8_t CaseBits;
  bool Long;
};

TEST(NameFolder, ShortNameCaseBitsAndLongName) {
  // In the cases with a tail, the base stops at the first dot after any leading one and the
  // extension starts after the last. A space is dropped, while "+" and each non-ASCII letter
  // become "_": "naïve café" gives NA_VECAF_, cut to six characters to leave room for "~1".
  const Case Cases[] = {
      {u"README.TXT", "README  TXT", 0, false},
      {u"readme.txt", "README  TXT", fat::LowerBase | fat::LowerExtension, false},
      {u"lower.TXT", "LOWER   TXT", fat::LowerBase, false},
      {u"UP.txt", "UP      TXT", fat::LowerExtension, false},
      {u"12345678", "12345678   ", 0, false},
      {u"A.B", "A       B  ", 0, false},
      {u"ReadMe.txt", "README  TXT", 0, true}, // 8.3, but in two cases
      {u"123456789", "123456~1   ", 0, true},  // a base of nine
      {u"a.text", "A~1     TEX", 0, true},     // an extension of four
      {u".hidden", "HIDDEN~1   ", 0, true},
      {u"two.dots.tar.gz", "TWO~1   GZ ", 0, true},
      {u"a+b.c", "A_B~1   C  ", 0, true},
      {u"na\u00EFve caf\u00E9.txt", "NA_VEC~1TXT", 0, true},
      {u"\u65E5\u672C.txt", "__~1    TXT", 0, true},
  };
  for (const Case &C : Cases) {
    // Each name is alone in its folder, so a tail here comes from the name itself and not from a
    // clash.
    auto N = Folder({C.Name}).at(0);
    EXPECT_EQ(Short(N), C.Short) << std::string(C.Name.begin(), C.Name.end());
    EXPECT_EQ(N.CaseBits, C.CaseBits) << C.Short;
    // Long stays empty when the short name and its case bits already spell the name.
    EXPECT_EQ(N.Long, C.Long ? C.Name : u"") << C.Short;
  }
}

TEST(NameFolder, TailsCountOnPastNineWithAShorterBase) {
  std::vector<std::u16string> Names;
  for (int I = 1; I <= 11; I++) {
    auto Digits = std::to_string(I);
    Names.push_back(u"document-" + std::u16string(Digits.begin(), Digits.end()) +
                    u".txt");
  }
  auto N = Folder(Names);
  // Base and tail share eight characters: six and "~9" fit, but "~10" leaves room for five.
  EXPECT_EQ(Short(N[0]), "DOCUME~1TXT");
  EXPECT_EQ(Short(N[8]), "DOCUME~9TXT");
  EXPECT_EQ(Short(N[9]), "DOCUM~10TXT");
  EXPECT_EQ(Short(N[10]), "DOCUM~11TXT");
}

TEST(NameFolder, AnEightThreeNameKeepsItsNameWhereverItComes) {
  auto N =
      Folder({u"document-1.txt", u"document-2.txt", u"DOCUME~1.TXT", u"docume~3.txt"});
  // The two 8.3 names, though later in the list, hold ~1 and ~3, so the long names get the free
  // tails ~2 and ~4.
  EXPECT_EQ(Short(N[0]), "DOCUME~2TXT");
  EXPECT_EQ(Short(N[1]), "DOCUME~4TXT");
  EXPECT_EQ(Short(N[2]), "DOCUME~1TXT");
  EXPECT_EQ(Short(N[3]), "DOCUME~3TXT");
}

TEST(NameFolder, NamesThatFoldToOneGetDistinctShortNames) {
  auto N = Folder({u"README.TXT", u"readme.txt", u"ReadMe.Txt"});
  std::set<std::string> Shorts = {Short(N[0]), Short(N[1]), Short(N[2])};
  EXPECT_EQ(Shorts.size(), 3u);
  EXPECT_EQ(Short(N[0]), "README  TXT");
  EXPECT_EQ(N[1].Long, u"readme.txt"); // its 8.3 name was taken: the long name says it
}

TEST(NameFolder, ManySimilarNamesStayUnique) {
  std::vector<std::u16string> Names;
  for (int I = 0; I < 20000; I++) {
    auto Digits = std::to_string(I);
    Names.push_back(u"photo " + std::u16string(Digits.begin(), Digits.end()) + u".jpeg");
  }
  // A set drops duplicates, so any short name given twice makes it smaller than Names.
  std::set<std::string> Shorts;
  for (const auto &N : Folder(Names)) {
    Shorts.insert(Short(N));
  }
  EXPECT_EQ(Shorts.size(), Names.size());
}

// Refused are control characters, reserved punctuation and a dot or space at the end; either one
// at the start is fine.
TEST(Holdable, RefusesWhatALongNameCannotHold) {
  const std::pair<std::u16string, bool> Cases[] = {
      {u"a", true},          {u".a", true},         {u"a.b.c", true},
      {u" lead", true},      {u"a~b", true},        {u"\u00E9\u65E5", true},
      {u"\x1F", false},      {u"a\tb", false},      {u"a\x7F", false},
      {u"a:b", false},       {u"a*b", false},       {u"a?b", false},
      {u"a\"b", false},      {u"a<b", false},       {u"a>b", false},
      {u"a|b", false},       {u"a\\b", false},      {u"...", false},
      {u"trailing.", false}, {u"trailing ", false}, {u" ", false},
  };
  for (const auto &[Name, Holds] : Cases) {
    EXPECT_EQ(fat::Holdable(Name), Holds) << std::string(Name.begin(), Name.end());
  }
}

TEST(CaseTwin, IsTheFirstNameThatDiffersOnlyInCaseFromOneBefore) {
  EXPECT_EQ(fat::CaseTwin({u"a", u"b", u"A.txt"}), std::nullopt);
  // Both index 2 and index 3 repeat FILE.TXT; the answer is the earlier repeat, not the name it
  // clashes with.
  EXPECT_EQ(fat::CaseTwin({u"FILE.TXT", u"other", u"file.txt", u"File.Txt"}), 2u);
  EXPECT_EQ(fat::CaseTwin({u"x", u"Readme", u"README"}), 2u);
  // Only ASCII letters fold: these are two names.
  EXPECT_EQ(fat::CaseTwin({u"\u00C9t\u00E9", u"\u00E9t\u00E9"}), std::nullopt);
}

// The count is one plus Units / 13 rounded up: 26 units give 1 + 2, 27 give 1 + 3, and 255 give 1
// + 20.
TEST(Slots, OneForTheShortNameAndOneForEveryThirteenUnits) {
  const std::pair<size_t, size_t> Cases[] = {{0, 1},  {1, 2},  {13, 2},  {14, 3},
                                             {26, 3}, {27, 4}, {255, 21}};
  for (auto [Units, Slots] : Cases) {
    fat::Name N;
    N.Long.assign(Units, u'x');
    EXPECT_EQ(fat::Slots(N), Slots) << Units;
  }
}

} // namespace
