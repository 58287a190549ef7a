// SPDX-License-Identifier: MIT
// The report over volumes that follow the standard: its layout and texts,
// the order of every call, the entry filter, the sums and the walk's bounds.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "listing_support.h"

using ::testing::ElementsAreArray;

namespace {

using namespace listing;

// Each test builds a directory tree in the simulated firmware's volume, runs the listing once over
// it, and compares either the screen text or the recorded firmware calls with values worked out by
// hand. The tree has to be complete before RunListing, since nothing is added afterwards. Two
// results are kept apart throughout: the lines and the file count cover the root's own entries,
// directories included, while the total size covers files at every depth the walk reaches. The
// later tests use loops and deep chains to pin where that walk stops.
static_assert(std::is_same_v<decltype(&ListingMain), EFI_IMAGE_ENTRY_POINT>,
              "the firmware calls ListingMain as an image entry point");

// The count is 3 because EFI counts as an entry of the root and the files beneath it do not. The
// size does include those: 512 KiB + 1 MiB + 1536 + 0 = 1574400 bytes, which is just over 1.5 MiB
// and shows as 1.5 M.
TEST_F(ListingTest, WorkedExampleAsOnScreen) {
  BuildExample();
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Screen(), "Name                                       Size\r\n"
                      "--------------------------------------------------------------\r\n"
                      "EFI                                               <dir>\r\n"
                      "readme.txt                                        1.5 K\r\n"
                      "empty.dat                                           0 B\r\n"
                      "--------------------------------------------------------------\r\n"
                      "Total files: 3\r\n"
                      "Total size :           1.5 M\r\n");
}

TEST_F(ListingTest, WorkedExampleCallForCall) {
  BuildExample();
  RunListing();
  std::vector<std::u16string> Expected{Widen(HEADER), Widen(RULE), u"EFI"};
  // Padding goes out one blank per call, so the number of calls is 40 less the name's length: 37
  // for EFI, 30 for readme.txt, 31 for empty.dat.
  Expected.insert(Expected.end(), 37, u" ");
  // A directory's marker and line end are a single string, while a file's size and its line end
  // are two calls. Joining or splitting either leaves the screen the same but fails this test.
  Expected.push_back(u"          <dir>\r\n");
  Expected.push_back(u"readme.txt");
  Expected.insert(Expected.end(), 30, u" ");
  Expected.push_back(u"          1.5 K");
  Expected.push_back(u"\r\n");
  Expected.push_back(u"empty.dat");
  Expected.insert(Expected.end(), 31, u" ");
  Expected.push_back(u"            0 B");
  Expected.push_back(u"\r\n");
  Expected.push_back(Widen(RULE));
  for (const char16_t *Text :
       {u"Total files: ", u"3", u"\r\nTotal size : ", u"          1.5 M", u"\r\n"}) {
    Expected.push_back(Text);
  }
  EXPECT_EQ(Fw.Output(), Expected);
}

TEST_F(ListingTest, FirmwareCallOrder) {
  BuildExample();
  RunListing();
  // The walk goes depth first: /EFI/BOOT is read to its end, freed and closed before reading of
  // /EFI resumes, and the same holds for /EFI within the root. Each directory has its own block
  // and is rewound before its first read, and its block is freed before its handle is closed. The
  // last read of each directory is the one that finds no more entries.
  EXPECT_THAT(Fw.Calls(), ElementsAreArray<std::string>({"LocateProtocol",
                                                         "OpenVolume",
                                                         "AllocatePool 2 1024",
                                                         "SetPosition / 0",
                                                         "Read /",
                                                         "Open / EFI",
                                                         "AllocatePool 2 1024",
                                                         "SetPosition /EFI 0",
                                                         "Read /EFI",
                                                         "Read /EFI",
                                                         "Read /EFI",
                                                         "Read /EFI",
                                                         "Open /EFI BOOT",
                                                         "AllocatePool 2 1024",
                                                         "SetPosition /EFI/BOOT 0",
                                                         "Read /EFI/BOOT",
                                                         "Read /EFI/BOOT",
                                                         "Read /EFI/BOOT",
                                                         "Read /EFI/BOOT",
                                                         "FreePool",
                                                         "Close /EFI/BOOT",
                                                         "Read /EFI",
                                                         "FreePool",
                                                         "Close /EFI",
                                                         "Read /",
                                                         "Read /",
                                                         "Read /",
                                                         "FreePool",
                                                         "Close /"}));
}

TEST_F(ListingTest, DirectoryLineIsCompleteBeforeItsSubdirectoryIsOpened) {
  BuildExample();
  RunListing();
  // The line takes 39 calls: the name, 37 blanks, and the marker with its line end.
  std::vector<std::string> Line{"OutputString EFI"};
  Line.insert(Line.end(), 37, "OutputString  ");
  Line.push_back("OutputString           <dir>\r\n");
  const std::vector<std::string> &Calls = Fw.Sequence();
  auto Open = std::find(Calls.begin(), Calls.end(), "Open / EFI");
  ASSERT_NE(Open, Calls.end());
  // Without this check, stepping back 39 calls from an early Open would leave the start of the
  // vector.
  ASSERT_GE(Open - Calls.begin(), static_cast<std::ptrdiff_t>(Line.size()));
  // Comparing the calls directly before the Open shows both that the line is whole and that
  // nothing comes between the two.
  EXPECT_EQ(std::vector<std::string>(Open - Line.size(), Open), Line);
}

TEST_F(ListingTest, RootEntryBufferIsFreedOnlyAfterTheTotalsLines) {
  BuildExample();
  RunListing();
  // These are the last eight calls of the run, so the comparison also shows that nothing follows
  // the root's Close.
  std::vector<std::string> Tail{"OutputString " + RULE,
                                "OutputString Total files: ",
                                "OutputString 3",
                                "OutputString \r\nTotal size : ",
                                "OutputString           1.5 M",
                                "OutputString \r\n",
                                "FreePool",
                                "Close /"};
  const std::vector<std::string> &Calls = Fw.Sequence();
  ASSERT_GE(Calls.size(), Tail.size());
  EXPECT_EQ(std::vector<std::string>(Calls.end() - Tail.size(), Calls.end()), Tail);
}

// Directories carry a size of their own, as real drivers report; it is never
// part of the total, at the root or below.
TEST_F(ListingTest, DirectoryOwnSizeIsNeverAdded) {
  int D = Fw.Tree.AddDirectory(ROOT, u"d");
  Fw.Tree.AddFile(D, u"one", 1);
  int Inner = Fw.Tree.AddDirectory(D, u"inner", EFI_FILE_DIRECTORY | EFI_FILE_HIDDEN);
  Fw.Tree.AddFile(Inner, u"two", 2);
  // This entry claims 2^40 bytes but leads to an empty directory, so adding its own size would
  // swamp the expected 1 + 2 + 4 = 7 bytes.
  Fw.Tree.AddEntry(Inner,
                   {u"big", 1ULL << 40, EFI_FILE_DIRECTORY, Fw.Tree.AddEmptyDirectory()});
  Fw.Tree.AddFile(ROOT, u"four", 4);
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Screen(), HEADER + RULE + Line("d", MARKER) + Line("four", ByteField(4)) +
                          Totals(2, ByteField(7)));
}

// The two dot names are given to plain files here, so it is the name and not the directory bit
// that drops them. Counting either would add 100 or 200 to the expected 1 + 2 + 4 = 7 bytes, and
// matching on a leading dot alone would lose the other three.
TEST_F(ListingTest, PassesOverOnlyDotAndDotDot) {
  Fw.Tree.AddFile(ROOT, u".", 100);
  Fw.Tree.AddFile(ROOT, u"..", 200);
  Fw.Tree.AddFile(ROOT, u"...", 1);
  Fw.Tree.AddFile(ROOT, u".x", 2);
  Fw.Tree.AddFile(ROOT, u"..x", 4);
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Screen(), HEADER + RULE + Line("...", ByteField(1)) +
                          Line(".x", ByteField(2)) + Line("..x", ByteField(4)) +
                          Totals(3, ByteField(7)));
}

// The parameter is the full list of entries the test adds to the root.
class EmptyRootTest : public FirmwareTest,
                      public ::testing::WithParamInterface<std::vector<sim::Entry>> {};

TEST_P(EmptyRootTest, ListsNothingAndTotalsZero) {
  for (const sim::Entry &E : GetParam()) {
    Fw.Tree.AddEntry(ROOT, E);
  }
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Screen(), HEADER + RULE + Totals(0, ByteField(0)));
}

// In the second case both dot entries lead back to the root and carry a size, so following or
// counting them would show in the report.
INSTANTIATE_TEST_SUITE_P(
    Roots, EmptyRootTest,
    ::testing::Values(std::vector<sim::Entry>{},
                      std::vector<sim::Entry>{
                          {u".", sim::DIRECTORY_SIZE, EFI_FILE_DIRECTORY, ROOT},
                          {u"..", sim::DIRECTORY_SIZE, EFI_FILE_DIRECTORY, ROOT}}),
    [](const auto &Info) {
      return std::string(Info.param.empty() ? "NoEntries" : "DotsAlone");
    });

TEST_F(ListingTest, DirectorySumsEveryFileAtAnyDepth) {
  int D = Fw.Tree.AddDirectory(ROOT, u"deep");
  for (int Level = 0, Parent = D; Level < 5; Level++) {
    // Each level takes the next two powers of two, so the fifth directory holds 256 and 512 and
    // the sum is 1023. That is the largest total still printed in bytes, so a missing file can't
    // be hidden by rounding.
    AddFile(Parent, u"f"); // ten files of 1, 2, 4, ... 512 bytes
    AddFile(Parent, u"g");
    Parent = Fw.Tree.AddDirectory(Parent, u"sub");
  }
  // A tree holding only empty files adds nothing to the sum, yet its top directory still counts as
  // the second entry of the root.
  int Hollow = Fw.Tree.AddDirectory(ROOT, u"hollow");
  Fw.Tree.AddFile(Hollow, u"empty", 0);
  Fw.Tree.AddFile(Fw.Tree.AddDirectory(Hollow, u"inner"), u"empty too", 0);
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_THAT(Screen(), ::testing::EndsWith(Totals(2, Spaces(9) + "1023 B")));
}

// Sparse files can add up past what 64 bits hold: the total and every
// directory's sum stop at 2^64 - 1 rather than wrap around to less. Root
// holds the Root files and a directory d, whose subdirectory e holds the
// Beneath files.
constexpr UINT64 MOST = ~0ULL;

struct LimitCase {
  const char *Name;
  // Sizes in bytes, one file for each element, added in this order.
  std::vector<UINT64> Root, Beneath;
  UINT64 Total;
};

// GoogleTest finds this by its name and prints a failing case by its label rather than as raw
// bytes.
void PrintTo(const LimitCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class TotalLimitTest : public ListingTest,
                       public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TotalLimitTest, SumsStopAtTheLimit) {
  const LimitCase &Case = GetParam();
  // d is added to the root before the Root files, so the sum from beneath is already in the total
  // when they are added.
  int Beneath = Fw.Tree.AddDirectory(Fw.Tree.AddDirectory(ROOT, u"d"), u"e");
  for (UINT64 Size : Case.Root) {
    Fw.Tree.AddFile(ROOT, u"f", Size);
  }
  for (UINT64 Size : Case.Beneath) {
    Fw.Tree.AddFile(Beneath, u"g", Size);
  }
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_THAT(Screen(), ::testing::EndsWith(
                            "\r\nTotal size : " +
                            sim::Ascii(sim::ExpectedSizeField(Case.Total)) + "\r\n"));
}

// The cases lie on both sides of the limit, in the root's total and in a subdirectory's sum. MOST
// + 1 would wrap to 0, and in BeneathAtTheLimitPlusARootFile the sum from e reaches MOST exactly
// before the root's 1 is added. BelowTheLimit, 2^63 + 2^62, must come out exact, so stopping too
// early fails as well.
INSTANTIATE_TEST_SUITE_P(
    Sums, TotalLimitTest,
    ::testing::Values(LimitCase{"BelowTheLimit", {1ULL << 63}, {1ULL << 62}, 3ULL << 62},
                      LimitCase{"ExactlyAtTheLimitAtTheRoot", {MOST - 1, 1}, {}, MOST},
                      LimitCase{"OnePastTheLimitAtTheRoot", {MOST, 1}, {}, MOST},
                      LimitCase{"ExactlyAtTheLimitBeneath", {}, {MOST - 1, 1}, MOST},
                      LimitCase{"OnePastTheLimitBeneath", {}, {MOST, 1}, MOST},
                      LimitCase{
                          "BeneathAtTheLimitPlusARootFile", {1}, {MOST - 1, 1}, MOST},
                      LimitCase{"AtTheLimitItStays", {MOST, MOST, 5}, {MOST}, MOST}),
    [](const ::testing::TestParamInfo<LimitCase> &Info) { return Info.param.Name; });

// A file taken for a directory would still be counted as an entry but would add no size, so the
// total of 4.0 K is what shows that all four were treated as files.
TEST_F(ListingTest, AttributesOtherThanDirectoryMakeAFile) {
  Fw.Tree.AddFile(ROOT, u"hidden", KiB, EFI_FILE_HIDDEN);
  Fw.Tree.AddFile(ROOT, u"system", KiB, EFI_FILE_SYSTEM);
  Fw.Tree.AddFile(ROOT, u"readonly", KiB, EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE);
  Fw.Tree.AddFile(ROOT, u"all", KiB, 0xFFFFFFFFFFFFFFFFULL & ~EFI_FILE_DIRECTORY);
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_THAT(Screen(), ::testing::EndsWith(Totals(4, Spaces(10) + "4.0 K")));
}

// The directory bit decides alone, whatever other bits come with it: each
// directory gets Bits and the directory bit, each file Bits without it. The
// root holds d and f (1 byte), d holds g (2 bytes) and s, s holds h (4).
struct BitsCase {
  const char *Name;
  UINT64 Bits;
};

class AttributeBitsTest : public ListingTest,
                          public ::testing::WithParamInterface<BitsCase> {};

TEST_P(AttributeBitsTest, DirectoryBitAloneMakesADirectory) {
  // The directory bit is forced on here and off in the next line, so the EveryBit case gives valid
  // values for both kinds.
  UINT64 Directory = GetParam().Bits | EFI_FILE_DIRECTORY;
  UINT64 File = GetParam().Bits & ~EFI_FILE_DIRECTORY;
  int D = Fw.Tree.AddDirectory(ROOT, u"d", Directory);
  Fw.Tree.AddFile(ROOT, u"f", 1, File);
  Fw.Tree.AddFile(D, u"g", 2, File);
  Fw.Tree.AddFile(Fw.Tree.AddDirectory(D, u"s", Directory), u"h", 4, File);
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Screen(), HEADER + RULE + Line("d", MARKER) + Line("f", ByteField(1)) +
                          Totals(2, ByteField(7)));
  // s lies below the root and has no line on the screen, so its opening is looked for among the
  // calls.
  EXPECT_THAT(Fw.Calls(), ::testing::Contains("Open /d s"));
}

INSTANTIATE_TEST_SUITE_P(
    Bits, AttributeBitsTest,
    ::testing::Values(BitsCase{"ReadOnly", EFI_FILE_READ_ONLY},
                      BitsCase{"Hidden", EFI_FILE_HIDDEN},
                      BitsCase{"System", EFI_FILE_SYSTEM},
                      BitsCase{"Archive", EFI_FILE_ARCHIVE},
                      BitsCase{"AllFour", EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN |
                                              EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE},
                      BitsCase{"EveryBit", 0xFFFFFFFFFFFFFFFFULL}),
    CaseName);

struct NameCase {
  // The name's length in UTF-16 code units.
  size_t Units;
  bool Directory;
  // Blanks expected between name and field: 40 less the length, and none from 40 on.
  size_t Padding;
};

class NameColumnTest : public ListingTest,
                       public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameColumnTest, PadsToFortyAndNeverCuts) {
  const NameCase &Case = GetParam();
  std::u16string Name = Units(Case.Units, u'n');
  if (Case.Directory) {
    Fw.Tree.AddDirectory(ROOT, Name);
  } else {
    Fw.Tree.AddFile(ROOT, Name, 5);
  }
  RunListing();
  std::string Field = Case.Directory ? MARKER : ByteField(5);
  // The line is put together by hand because the Line helper subtracts the name's length from 40,
  // which would wrap around for the 45-unit names. The local variable hides that helper.
  std::string Line = sim::Ascii(Name) + Spaces(Case.Padding) + Field + "\r\n";
  EXPECT_EQ(Screen(),
            HEADER + RULE + Line + Totals(1, ByteField(Case.Directory ? 0 : 5)));
}

// 39 is the last length that gets a blank, 40 fills the column exactly, and 45 pushes the field
// five columns to the right with the name whole.
INSTANTIATE_TEST_SUITE_P(Names, NameColumnTest,
                         ::testing::Values(NameCase{1, false, 39}, NameCase{39, false, 1},
                                           NameCase{40, false, 0}, NameCase{45, false, 0},
                                           NameCase{39, true, 1}, NameCase{40, true, 0},
                                           NameCase{45, true, 0}),
                         [](const auto &Info) {
                           // GoogleTest needs unique test names, and lengths 39, 40 and 45 occur
                           // for both kinds, so the kind is part of the name.
                           return (Info.param.Directory ? "DirectoryNameLength"
                                                        : "FileNameLength") +
                                  std::to_string(Info.param.Units);
                         });

TEST_F(ListingTest, WalkStopsAtTheDepthBound) {
  int Parent = ROOT;
  // Two levels more than the walk may enter: the files at levels 65 and 66 must be missing from
  // the total, which is 64 and not 66.
  for (int Level = 1; Level <= 66; Level++) {
    Parent = Fw.Tree.AddDirectory(Parent, u"d");
    Fw.Tree.AddFile(Parent, u"one", 1);
  }
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  // One file from each of the 64 levels below the root.
  EXPECT_THAT(Screen(), ::testing::EndsWith(Totals(1, ByteField(64))));
  // The root and one handle and one block per level, no more.
  EXPECT_EQ(Fw.PeakHandles(), 65u);
  EXPECT_EQ(Fw.PeakBlocks(), 65u);
}

TEST_F(ListingTest, DirectoryLoopEndsWithTotals) {
  int Loop = Fw.Tree.AddDirectory(ROOT, u"loop");
  Fw.Tree.AddFile(Loop, u"inside", 1);
  // This entry leads back to the root, so the walk alternates between the two directories until
  // the depth bound ends it. Files met again are added again, which is why the total exceeds the 3
  // bytes the files hold.
  Fw.Tree.AddEntry(Loop, {u"up", sim::DIRECTORY_SIZE, EFI_FILE_DIRECTORY, ROOT});
  Fw.Tree.AddFile(ROOT, u"top", 2);
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  // top at the root, then loop at levels 1, 3, ... 63 and the root again at
  // levels 2, 4, ... 64: 2 + 32 * 1 + 32 * 2.
  EXPECT_THAT(Screen(), ::testing::EndsWith(Totals(2, ByteField(98))));
}

// Two entries of a directory that lead back to it: without a bound on the
// opens, 2^64 of them within the depth bound.
TEST_F(ListingTest, WalkOpensAtMostTheBoundOfDirectories) {
  int Loop = Fw.Tree.AddDirectory(ROOT, u"loop");
  Fw.Tree.AddEntry(Loop, {u"again", sim::DIRECTORY_SIZE, EFI_FILE_DIRECTORY, Loop});
  Fw.Tree.AddEntry(Loop, {u"and again", sim::DIRECTORY_SIZE, EFI_FILE_DIRECTORY, Loop});
  Fw.Tree.AddFile(ROOT, u"after", 7);
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  std::vector<std::string> Calls = Fw.Calls();
  // The blank after Open keeps OpenVolume out of the count, so the root's own handle is not among
  // the 65536.
  auto IsOpen = [](const std::string &Call) { return Call.rfind("Open ", 0) == 0; };
  EXPECT_EQ(std::count_if(Calls.begin(), Calls.end(), IsOpen), 65536);
  // Reaching the bound ends only the opening of directories: the entry after the loop still gets
  // its line, its size and its place in the count.
  EXPECT_THAT(Screen(),
              ::testing::EndsWith(Line("after", ByteField(7)) + Totals(2, ByteField(7))));
}

} // namespace
