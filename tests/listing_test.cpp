#include <type_traits>

#include "support.h"

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

namespace {

static_assert(std::is_same_v<decltype(&ListingMain), EFI_IMAGE_ENTRY_POINT>,
              "the firmware calls ListingMain as an image entry point");

constexpr UINT64 KiB = 1ULL << 10, MiB = 1ULL << 20;
constexpr int ROOT = sim::Volume::ROOT;

const std::string HEADER = "Name" + Spaces(39) + "Size\r\n";
const std::string RULE = std::string(62, '-') + "\r\n";

// The size field of a count below 1024, which needs no unit arithmetic.
std::string ByteField(UINT64 Count) {
  EXPECT_LT(Count, 1024u) << "use a table of size fields for larger counts";
  std::string Text = std::to_string(Count) + " B";
  return Spaces(SIZE_FIELD_WIDTH - Text.size()) + Text;
}

const std::string MARKER = Spaces(10) + "<dir>";

// An entry line whose name fits the name column.
std::string Line(const std::string &Name, const std::string &Field) {
  return Name + Spaces(40 - Name.size()) + Field + "\r\n";
}

std::string Totals(int Count, const std::string &SizeField) {
  return RULE + "Total files: " + std::to_string(Count) +
         "\r\nTotal size : " + SizeField + "\r\n";
}

class ListingTest : public FirmwareTest {
protected:
  // The tree of the README's example.
  void BuildExample() {
    int Efi = Fw.Tree.AddDirectory(ROOT, u"EFI");
    Fw.Tree.AddFile(Efi, u"shell.efi", 512 * KiB);
    int Boot = Fw.Tree.AddDirectory(Efi, u"BOOT");
    Fw.Tree.AddFile(Boot, u"BOOTX64.EFI", MiB);
    Fw.Tree.AddFile(ROOT, u"readme.txt", 1536);
    Fw.Tree.AddFile(ROOT, u"empty.dat", 0);
  }
  // Files of 1, 2, 4, ... bytes, so that any sum tells which were added.
  UINT64 Bit = 1;
  UINT64 AddFile(int Directory, const std::u16string &Name) {
    Fw.Tree.AddFile(Directory, Name, Bit);
    UINT64 Size = Bit;
    Bit <<= 1;
    return Size;
  }
};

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
  Expected.insert(Expected.end(), 37, u" ");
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

TEST_F(ListingTest, EmptyRoot) {
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Screen(), HEADER + RULE + Totals(0, ByteField(0)));
}

TEST_F(ListingTest, RootOfOnlyDotEntriesIsEmpty) {
  Fw.Tree.AddEntry(ROOT, {u".", 0, EFI_FILE_DIRECTORY, ROOT});
  Fw.Tree.AddEntry(ROOT, {u"..", 0, EFI_FILE_DIRECTORY, ROOT});
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Screen(), HEADER + RULE + Totals(0, ByteField(0)));
}

struct ErrorCase {
  bool FailLocate; // else OpenVolume fails
  EFI_STATUS Status;
  const char *Line;
};

class ListingErrorTest : public FirmwareTest,
                         public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ListingErrorTest, PrintsOneErrorLineAndReturnsTheStatus) {
  const ErrorCase &Case = GetParam();
  Fw.Tree.AddFile(ROOT, u"never.txt", 1);
  (Case.FailLocate ? Fw.Fail.LocateProtocol : Fw.Fail.OpenVolume) = Case.Status;
  EXPECT_EQ(RunListing(), Case.Status);
  EXPECT_EQ(Screen(), HEADER + RULE + Case.Line);
  EXPECT_THAT(Fw.Calls(), Not(Contains("AllocatePool 2 1024")));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ListingErrorTest,
    ::testing::Values(
        ErrorCase{true, EFI_NOT_FOUND, "Error: Cannot locate SimpleFileSystem\r\n"},
        ErrorCase{true, EFI_DEVICE_ERROR, "Error: Cannot locate SimpleFileSystem\r\n"},
        ErrorCase{false, EFI_VOLUME_CORRUPTED, "Error: Cannot open root volume\r\n"},
        ErrorCase{false, EFI_DEVICE_ERROR, "Error: Cannot open root volume\r\n"}));

// A warning from any call whose status is tested counts as success.
class ListingWarningTest : public ListingTest,
                           public ::testing::WithParamInterface<void (*)(sim::Faults &)> {
};

TEST_P(ListingWarningTest, ListsAsWithoutTheWarning) {
  BuildExample();
  GetParam()(Fw.Fail);
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_THAT(Screen(), ::testing::EndsWith(Totals(3, Spaces(10) + "1.5 M")));
}

INSTANTIATE_TEST_SUITE_P(
    Warnings, ListingWarningTest,
    ::testing::Values([](sim::Faults &F) { F.LocateProtocol = EFI_WARN_UNKNOWN_GLYPH; },
                      [](sim::Faults &F) { F.OpenVolume = EFI_WARN_UNKNOWN_GLYPH; },
                      [](sim::Faults &F) { F.AllocatePool[0] = EFI_WARN_UNKNOWN_GLYPH; },
                      [](sim::Faults &F) {
                        F.Read[{ROOT, 0}] = EFI_WARN_UNKNOWN_GLYPH;
                      },
                      [](sim::Faults &F) { F.Open[u"BOOT"] = EFI_WARN_UNKNOWN_GLYPH; },
                      [](sim::Faults &F) { F.OutputString = EFI_DEVICE_ERROR; }));

TEST_F(ListingTest, FailedReadAtRootEndsTheListing) {
  AddFile(ROOT, u"a");
  AddFile(ROOT, u"b");
  AddFile(ROOT, u"c");
  Fw.Fail.Read[{ROOT, 1}] = EFI_DEVICE_ERROR;
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Screen(), HEADER + RULE + Line("a", ByteField(1)) + Totals(1, ByteField(1)));
}

TEST_F(ListingTest, FailedReadInSubdirectoryCutsOnlyItsSum) {
  int D = Fw.Tree.AddDirectory(ROOT, u"d");
  UINT64 Seen = AddFile(D, u"x");
  AddFile(D, u"y"); // position 3, after "." and ".."
  AddFile(D, u"z");
  Seen += AddFile(ROOT, u"f");
  Fw.Fail.Read[{D, 3}] = EFI_DEVICE_ERROR;
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_THAT(Screen(), ::testing::EndsWith(Totals(2, ByteField(Seen))));
}

// A record over the entry buffer: 80 bytes and a name of over 471 units.
TEST_F(ListingTest, RecordTooLargeEndsTheRootListing) {
  std::u16string Fits = Units(471, u'f'), TooLong = Units(472, u't');
  AddFile(ROOT, u"a");
  AddFile(ROOT, Fits);
  AddFile(ROOT, TooLong);
  AddFile(ROOT, u"after");
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Screen(), HEADER + RULE + Line("a", ByteField(1)) + sim::Ascii(Fits) +
                          ByteField(2) + "\r\n" + Totals(2, ByteField(3)));
}

TEST_F(ListingTest, RecordTooLargeInSubdirectoryCutsOnlyItsSum) {
  UINT64 Seen = AddFile(ROOT, u"a");
  int D = Fw.Tree.AddDirectory(ROOT, u"d");
  Seen += AddFile(D, u"before");
  AddFile(D, Units(472));
  AddFile(D, u"after");
  Seen += AddFile(ROOT, u"z");
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_THAT(Screen(), ::testing::EndsWith(Totals(3, ByteField(Seen))));
}

TEST_F(ListingTest, DirectoryThatFailsToOpenIsListedCountedAndAddsNothing) {
  int A = Fw.Tree.AddDirectory(ROOT, u"A");
  UINT64 Seen = AddFile(A, u"x");
  int B = Fw.Tree.AddDirectory(A, u"B");
  AddFile(B, u"lost below");
  int C = Fw.Tree.AddDirectory(ROOT, u"C");
  AddFile(C, u"lost at root");
  UINT64 F = AddFile(ROOT, u"f");
  Fw.Fail.Open[u"B"] = EFI_ACCESS_DENIED;
  Fw.Fail.Open[u"C"] = EFI_DEVICE_ERROR;
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Screen(), HEADER + RULE + Line("A", MARKER) + Line("C", MARKER) +
                          Line("f", ByteField(F)) + Totals(3, ByteField(Seen + F)));
}

TEST_F(ListingTest, DirectorySumsEveryFileAtAnyDepth) {
  int D = Fw.Tree.AddDirectory(ROOT, u"deep");
  UINT64 Expected = 0;
  for (int Level = 0, Parent = D; Level < 5; Level++) {
    Expected += AddFile(Parent, u"f");
    Expected += AddFile(Parent, u"g");
    Parent = Fw.Tree.AddDirectory(Parent, u"sub");
  }
  int Hollow = Fw.Tree.AddDirectory(ROOT, u"hollow");
  Fw.Tree.AddFile(Hollow, u"empty", 0);
  Fw.Tree.AddFile(Fw.Tree.AddDirectory(Hollow, u"inner"), u"empty too", 0);
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Expected, 1023u);
  EXPECT_THAT(Screen(), ::testing::EndsWith(Totals(2, Spaces(9) + "1023 B")));
}

TEST_F(ListingTest, AttributesOtherThanDirectoryMakeAFile) {
  Fw.Tree.AddFile(ROOT, u"hidden", KiB, EFI_FILE_HIDDEN);
  Fw.Tree.AddFile(ROOT, u"system", KiB, EFI_FILE_SYSTEM);
  Fw.Tree.AddFile(ROOT, u"readonly", KiB, EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE);
  Fw.Tree.AddFile(ROOT, u"all", KiB, 0xFFFFFFFFFFFFFFFFULL & ~EFI_FILE_DIRECTORY);
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_THAT(Screen(), ::testing::EndsWith(Totals(4, Spaces(10) + "4.0 K")));
}

struct NameCase {
  size_t Units;
  bool Directory;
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
  std::string Line = sim::Ascii(Name) + Spaces(Case.Padding) + Field + "\r\n";
  EXPECT_EQ(Screen(),
            HEADER + RULE + Line + Totals(1, ByteField(Case.Directory ? 0 : 5)));
}

INSTANTIATE_TEST_SUITE_P(Names, NameColumnTest,
                         ::testing::Values(NameCase{1, false, 39}, NameCase{39, false, 1},
                                           NameCase{40, false, 0}, NameCase{45, false, 0},
                                           NameCase{39, true, 1}, NameCase{40, true, 0},
                                           NameCase{45, true, 0}));

TEST_F(ListingTest, FailedRootAllocationReadsNothingAndFails) {
  AddFile(ROOT, u"unseen");
  Fw.Fail.AllocatePool[0] = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(RunListing(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Screen(), HEADER + RULE + Totals(0, ByteField(0)));
  EXPECT_THAT(Fw.Calls(),
              ElementsAreArray<std::string>(
                  {"LocateProtocol", "OpenVolume", "AllocatePool 2 1024", "Close /"}));
}

TEST_F(ListingTest, NullBlockCountsAsFailedAllocation) {
  AddFile(ROOT, u"unseen");
  Fw.Fail.AllocateNullBlock = true;
  EXPECT_TRUE(EFI_ERROR(RunListing()));
  EXPECT_EQ(Screen(), HEADER + RULE + Totals(0, ByteField(0)));
  EXPECT_THAT(Fw.Calls(), Not(Contains("Read /")));
}

TEST_F(ListingTest, FailedAllocationBelowRootAddsNothing) {
  int D = Fw.Tree.AddDirectory(ROOT, u"d");
  AddFile(D, u"unseen");
  int E = Fw.Tree.AddDirectory(ROOT, u"e");
  UINT64 Seen = AddFile(E, u"seen");
  Fw.Fail.AllocatePool[1] = EFI_OUT_OF_RESOURCES; // the one for d
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_THAT(Screen(), ::testing::EndsWith(Totals(2, ByteField(Seen))));
  EXPECT_THAT(Fw.Calls(), Not(Contains("Read /d")));
  EXPECT_THAT(Fw.Calls(), Contains("Close /d"));
}

// What the walk must find: every file at most MAX_WALK_DEPTH levels below
// the root, reached only through directories that open.
UINT64 BoundedSum(const sim::Volume &Tree, int Directory, UINT32 Depth) {
  UINT64 Sum = 0;
  for (const sim::Entry &E : Tree.Directories[Directory]) {
    if (E.Name == u"." || E.Name == u"..") {
      continue;
    }
    if (!(E.Attribute & EFI_FILE_DIRECTORY)) {
      Sum += E.FileSize;
    } else if (Depth < MAX_WALK_DEPTH && E.Directory != sim::NO_DIRECTORY) {
      Sum += BoundedSum(Tree, E.Directory, Depth + 1);
    }
  }
  return Sum;
}

TEST_F(ListingTest, WalkStopsAtTheDepthBound) {
  int Parent = ROOT;
  for (UINT32 Level = 1; Level <= MAX_WALK_DEPTH + 2; Level++) {
    Parent = Fw.Tree.AddDirectory(Parent, u"d");
    Fw.Tree.AddFile(Parent, u"one", 1);
  }
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(BoundedSum(Fw.Tree, ROOT, 0), MAX_WALK_DEPTH);
  EXPECT_THAT(Screen(), ::testing::EndsWith(Totals(1, ByteField(MAX_WALK_DEPTH))));
  // The root and one handle and one block per level, no more.
  EXPECT_EQ(Fw.PeakHandles(), MAX_WALK_DEPTH + 1);
  EXPECT_EQ(Fw.PeakBlocks(), MAX_WALK_DEPTH + 1);
}

TEST_F(ListingTest, DirectoryLoopEndsWithTotals) {
  int Loop = Fw.Tree.AddDirectory(ROOT, u"loop");
  Fw.Tree.AddFile(Loop, u"inside", 1);
  Fw.Tree.AddEntry(Loop, {u"up", 0, EFI_FILE_DIRECTORY, ROOT});
  Fw.Tree.AddFile(ROOT, u"top", 2);
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_THAT(Screen(),
              ::testing::EndsWith(Totals(2, ByteField(BoundedSum(Fw.Tree, ROOT, 0)))));
}

// Two entries of a directory that lead back to it: without a bound on the
// opens, 2^64 of them within the depth bound.
TEST_F(ListingTest, WalkOpensAtMostTheBoundOfDirectories) {
  int Loop = Fw.Tree.AddDirectory(ROOT, u"loop");
  Fw.Tree.AddEntry(Loop, {u"again", 0, EFI_FILE_DIRECTORY, Loop});
  Fw.Tree.AddEntry(Loop, {u"and again", 0, EFI_FILE_DIRECTORY, Loop});
  Fw.Tree.AddFile(ROOT, u"after", 7);
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  size_t Opens = 0;
  for (const std::string &Call : Fw.Calls()) {
    Opens += Call.rfind("Open ", 0) == 0;
  }
  EXPECT_EQ(Opens, MAX_WALK_OPENS);
  EXPECT_THAT(Screen(),
              ::testing::EndsWith(Line("after", ByteField(7)) + Totals(2, ByteField(7))));
}

} // namespace
