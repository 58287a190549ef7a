// SPDX-License-Identifier: MIT
// The report over a firmware that fails or breaks the standard: the two
// error lines, warnings, statuses not examined, reads that go wrong, opens
// and allocations that fail.
#include <algorithm>

#include "listing_support.h"

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

namespace {

using namespace listing;

struct ErrorCase {
  const char *Name;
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
    ::testing::Values(ErrorCase{"LocateNotFound", true, EFI_NOT_FOUND,
                                "Error: Cannot locate SimpleFileSystem\r\n"},
                      ErrorCase{"LocateDeviceError", true, EFI_DEVICE_ERROR,
                                "Error: Cannot locate SimpleFileSystem\r\n"},
                      ErrorCase{"OpenVolumeCorrupted", false, EFI_VOLUME_CORRUPTED,
                                "Error: Cannot open root volume\r\n"},
                      ErrorCase{"OpenVolumeDeviceError", false, EFI_DEVICE_ERROR,
                                "Error: Cannot open root volume\r\n"}),
    CaseName);

// A warning from any call whose status is tested counts as success.
struct WarningCase {
  const char *Name;
  void (*Warn)(sim::Faults &);
};

class ListingWarningTest : public ListingTest,
                           public ::testing::WithParamInterface<WarningCase> {};

TEST_P(ListingWarningTest, ListsAsWithoutTheWarning) {
  BuildExample();
  GetParam().Warn(Fw.Fail);
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_THAT(Screen(), ::testing::EndsWith(Totals(3, Spaces(10) + "1.5 M")));
}

// The root's first Read.
const sim::Place ROOT_READ = {ROOT, 0};

INSTANTIATE_TEST_SUITE_P(
    Warnings, ListingWarningTest,
    ::testing::Values(
        WarningCase{"LocateProtocol",
                    [](sim::Faults &F) { F.LocateProtocol = EFI_WARN_UNKNOWN_GLYPH; }},
        WarningCase{"OpenVolume",
                    [](sim::Faults &F) { F.OpenVolume = EFI_WARN_UNKNOWN_GLYPH; }},
        WarningCase{"AllocatePool",
                    [](sim::Faults &F) { F.AllocatePool[0] = EFI_WARN_UNKNOWN_GLYPH; }},
        WarningCase{"RootRead",
                    [](sim::Faults &F) { F.Read[ROOT_READ] = EFI_WARN_UNKNOWN_GLYPH; }},
        WarningCase{"Open",
                    [](sim::Faults &F) { F.Open[u"BOOT"] = EFI_WARN_UNKNOWN_GLYPH; }}),
    CaseName);

// A failure from a call whose status is not examined changes nothing.
struct UnexaminedCase {
  const char *Name;
  std::optional<EFI_STATUS> sim::Faults::*Service;
};

class UnexaminedFailureTest : public ListingTest,
                              public ::testing::WithParamInterface<UnexaminedCase> {};

TEST_P(UnexaminedFailureTest, ListsAsWithoutTheFailure) {
  BuildExample();
  Fw.Fail.*GetParam().Service = EFI_DEVICE_ERROR;
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_THAT(Screen(), ::testing::EndsWith(Line("empty.dat", ByteField(0)) +
                                            Totals(3, Spaces(10) + "1.5 M")));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, UnexaminedFailureTest,
    ::testing::Values(UnexaminedCase{"OutputString", &sim::Faults::OutputString},
                      UnexaminedCase{"SetPosition", &sim::Faults::SetPosition},
                      UnexaminedCase{"Close", &sim::Faults::Close},
                      UnexaminedCase{"FreePool", &sim::Faults::FreePool}),
    CaseName);

// A read that goes wrong at the entry of a directory named Entry: by its
// status, by a record over the buffer, or by a record that is not whole.
struct BadReadCase {
  const char *Name;
  std::u16string Entry;
  std::optional<EFI_STATUS> Status; // that Read's
  std::optional<sim::BadRecord> Record;
  EFI_STATUS AtRoot; // what dirlist returns when the read is the root's
};

using Bad = sim::BadRecord;

const BadReadCase BAD_READS[] = {
    {"FailingStatus", u"bad", EFI_DEVICE_ERROR, {}, EFI_DEVICE_ERROR},
    // 80 bytes and a name of over 471 units: the firmware's own
    // EFI_BUFFER_TOO_SMALL.
    {"RecordOverTheBuffer", Units(472, u't'), {}, {}, EFI_BUFFER_TOO_SMALL},
    {"OneByteRecord", u"bad", {}, Bad{Bad::SHORT, 1}, EFI_VOLUME_CORRUPTED},
    {"FixedPartOnly", u"bad", {}, Bad{Bad::SHORT, 80}, EFI_VOLUME_CORRUPTED},
    {"NoRoomForTheTerminator", u"bad", {}, Bad{Bad::SHORT, 81}, EFI_VOLUME_CORRUPTED},
    {"SizeJustAboveTheBuffer",
     u"bad",
     {},
     Bad{Bad::OVERSIZED, 1025},
     EFI_VOLUME_CORRUPTED},
    {"LargestSize", u"bad", {}, Bad{Bad::OVERSIZED, ~UINTN{0}}, EFI_VOLUME_CORRUPTED},
    {"UnterminatedName", u"bad", {}, Bad{Bad::UNTERMINATED}, EFI_VOLUME_CORRUPTED},
    // 80 bytes and 472 units: no 0 unit anywhere in the buffer.
    {"UnterminatedNameFillingTheBuffer",
     Units(472, u'u'),
     {},
     Bad{Bad::UNTERMINATED},
     EFI_VOLUME_CORRUPTED},
    {"UnterminatedNameUnderAWarning", u"bad", EFI_WARN_UNKNOWN_GLYPH,
     Bad{Bad::UNTERMINATED}, EFI_VOLUME_CORRUPTED},
};

// At the root the bad read ends the listing and dirlist returns what that
// read gave; in a subdirectory it cuts only that directory's sum, and
// dirlist succeeds.
class BadReadTest : public ListingTest,
                    public ::testing::WithParamInterface<std::tuple<BadReadCase, bool>> {
};

TEST_P(BadReadTest, CountsAsAFailedRead) {
  const auto &[Case, AtRoot] = GetParam();
  Fw.Tree.AddFile(ROOT, u"a", 1);
  int D = Fw.Tree.AddDirectory(ROOT, u"d");
  Fw.Tree.AddFile(D, u"before", 2);
  sim::Place At = AtRoot ? sim::Place{ROOT, 2} : sim::Place{D, 3};
  Fw.Tree.AddFile(Fw.Tree.AddDirectory(At.first, Case.Entry), u"inside", 8);
  Fw.Tree.AddFile(D, u"after", 4);
  Fw.Tree.AddFile(ROOT, u"z", 16);
  if (Case.Status) {
    Fw.Fail.Read[At] = *Case.Status;
  }
  if (Case.Record) {
    Fw.Fail.Record[At] = *Case.Record;
  }
  EXPECT_EQ(RunListing(), AtRoot ? Case.AtRoot : EFI_SUCCESS);
  std::string Listed = HEADER + RULE + Line("a", ByteField(1)) + Line("d", MARKER);
  EXPECT_EQ(Screen(), AtRoot
                          ? Listed + Totals(2, ByteField(7))
                          : Listed + Line("z", ByteField(16)) + Totals(3, ByteField(19)));
}

INSTANTIATE_TEST_SUITE_P(Reads, BadReadTest,
                         ::testing::Combine(::testing::ValuesIn(BAD_READS),
                                            ::testing::Bool()),
                         [](const auto &Info) {
                           return std::string(std::get<0>(Info.param).Name) +
                                  (std::get<1>(Info.param) ? "AtRoot" : "InSubdirectory");
                         });

// Where a read goes wrong decides the status. The root holds a (1 byte), d
// and b (4 bytes), d holds in (2 bytes) after its "." and ".."; a position
// one past the last entry is the read that reports the end. A read of the
// root that fails ends the listing, the totals of what was read follow, and
// dirlist returns that read's status, EFI_VOLUME_CORRUPTED for a record
// that is not whole. Below the root it only cuts d's sum; a warning is no
// failure anywhere.
struct ReadOutcomeCase {
  const char *Name;
  bool InD; // else at the root
  size_t Position;
  std::optional<EFI_STATUS> Status; // that Read's
  std::optional<sim::BadRecord> Record;
  EFI_STATUS Returned;
  int Listed; // root entries listed
  UINT64 Total;
};

const ReadOutcomeCase READ_OUTCOMES[] = {
    // U-Boot's ext4 driver: every directory Read fails.
    {"RootDeviceErrorAtFirstRead",
     false,
     0,
     EFI_DEVICE_ERROR,
     {},
     EFI_DEVICE_ERROR,
     0,
     0},
    {"RootNotFoundAfterTwoEntries", false, 2, EFI_NOT_FOUND, {}, EFI_NOT_FOUND, 2, 3},
    {"RootAccessDeniedAtTheEnd",
     false,
     3,
     EFI_ACCESS_DENIED,
     {},
     EFI_ACCESS_DENIED,
     3,
     7},
    {"RootShortRecordAtFirstRead",
     false,
     0,
     {},
     Bad{Bad::SHORT, 40},
     EFI_VOLUME_CORRUPTED,
     0,
     0},
    {"RootUnterminatedNameAfterOneEntry",
     false,
     1,
     {},
     Bad{Bad::UNTERMINATED},
     EFI_VOLUME_CORRUPTED,
     1,
     1},
    {"RootOversizedRecordAfterTwoEntries",
     false,
     2,
     {},
     Bad{Bad::OVERSIZED, 2000},
     EFI_VOLUME_CORRUPTED,
     2,
     3},
    {"RootWarningAtFirstRead", false, 0, EFI_WARN_UNKNOWN_GLYPH, {}, EFI_SUCCESS, 3, 7},
    {"RootWarningAtTheEnd", false, 3, EFI_WARN_UNKNOWN_GLYPH, {}, EFI_SUCCESS, 3, 7},
    {"BelowDeviceErrorAtFirstRead", true, 0, EFI_DEVICE_ERROR, {}, EFI_SUCCESS, 3, 5},
    {"BelowDeviceErrorAtTheEnd", true, 3, EFI_DEVICE_ERROR, {}, EFI_SUCCESS, 3, 7},
    {"BelowShortRecord", true, 2, {}, Bad{Bad::SHORT, 40}, EFI_SUCCESS, 3, 5},
    {"BelowWarning", true, 2, EFI_WARN_UNKNOWN_GLYPH, {}, EFI_SUCCESS, 3, 7},
};

class ReadOutcomeTest : public ListingTest,
                        public ::testing::WithParamInterface<ReadOutcomeCase> {};

TEST_P(ReadOutcomeTest, RootReadDecidesTheStatus) {
  const ReadOutcomeCase &Case = GetParam();
  Fw.Tree.AddFile(ROOT, u"a", 1);
  int D = Fw.Tree.AddDirectory(ROOT, u"d");
  Fw.Tree.AddFile(D, u"in", 2);
  Fw.Tree.AddFile(ROOT, u"b", 4);
  sim::Place At{Case.InD ? D : ROOT, Case.Position};
  if (Case.Status) {
    Fw.Fail.Read[At] = *Case.Status;
  }
  if (Case.Record) {
    Fw.Fail.Record[At] = *Case.Record;
  }
  EXPECT_EQ(RunListing(), Case.Returned);
  const std::string Lines[] = {Line("a", ByteField(1)), Line("d", MARKER),
                               Line("b", ByteField(4))};
  std::string Listed = HEADER + RULE;
  for (int L = 0; L < Case.Listed; L++) {
    Listed += Lines[L];
  }
  EXPECT_EQ(Screen(), Listed + Totals(Case.Listed, ByteField(Case.Total)));
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadOutcomeTest, ::testing::ValuesIn(READ_OUTCOMES),
                         CaseName);

// The smallest whole record, an empty name and its 0 unit in 82 bytes, and
// the largest, a name of 471 units and its 0 unit filling the 1024.
TEST_F(ListingTest, WholeRecordsAtTheEdgesAreListed) {
  std::u16string Fits = Units(471, u'f');
  Fw.Tree.AddFile(ROOT, u"", 1);
  Fw.Tree.AddFile(ROOT, Fits, 2);
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Screen(), HEADER + RULE + Line("", ByteField(1)) + sim::Ascii(Fits) +
                          ByteField(2) + "\r\n" + Totals(2, ByteField(3)));
}

// The record check's edges. A record is the 80-byte fixed part and the
// name's units, its 0 unit included; this one comes first at the root, a
// file b after it. Taken as whole, it is listed; refused, the listing ends
// there and dirlist returns EFI_VOLUME_CORRUPTED.
struct RecordEdgeCase {
  const char *Name;
  size_t NameUnits;
  std::optional<sim::BadRecord> Record; // none: the record as it should be
  bool Whole;
};

const RecordEdgeCase RECORD_EDGES[] = {
    // 471 units: 1024 bytes, the buffer, whose last unit is the 0 unit.
    {"FillsTheBuffer", 471, {}, true},
    {"OneByteOverTheBuffer", 471, Bad{Bad::OVERSIZED_TERMINATED, 1025}, false},
    // Reported without its 0 unit, which lies just past the size.
    {"TerminatorJustPastTheSize", 5, Bad{Bad::UNTERMINATED}, false},
    {"TerminatorJustPastTheSizeAtTheBufferEnd", 471, Bad{Bad::UNTERMINATED}, false},
    // An empty name: 82 bytes; reported as 80, the 0 unit just past.
    {"SmallestWholeRecord", 0, {}, true},
    {"OneUnitLessThanTheSmallest", 0, Bad{Bad::UNTERMINATED}, false},
};

class RecordEdgeTest : public ListingTest,
                       public ::testing::WithParamInterface<RecordEdgeCase> {};

TEST_P(RecordEdgeTest, AcceptsExactlyTheWholeRecords) {
  const RecordEdgeCase &Case = GetParam();
  std::u16string Name = Units(Case.NameUnits, u'r');
  Fw.Tree.AddFile(ROOT, Name, 1);
  Fw.Tree.AddFile(ROOT, u"b", 2);
  if (Case.Record) {
    Fw.Fail.Record[{ROOT, 0}] = *Case.Record;
  }
  EXPECT_EQ(RunListing(), Case.Whole ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED);
  std::string Padding = Spaces(Name.size() < 40 ? 40 - Name.size() : 0);
  std::string Listed = sim::Ascii(Name) + Padding + ByteField(1) + "\r\n" +
                       Line("b", ByteField(2)) + Totals(2, ByteField(3));
  EXPECT_EQ(Screen(), HEADER + RULE + (Case.Whole ? Listed : Totals(0, ByteField(0))));
}

INSTANTIATE_TEST_SUITE_P(Records, RecordEdgeTest, ::testing::ValuesIn(RECORD_EDGES),
                         CaseName);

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

// An open that fails uses up the walk's bound too. The root's first
// directory takes one open and holds the rest of the bound's worth of
// directories that fail to open, then a file; the root's second directory
// comes after the bound: it is listed, not opened, and adds nothing.
TEST_F(ListingTest, FailingOpensUseUpTheBound) {
  int Failing = Fw.Tree.AddDirectory(ROOT, u"failing");
  int Reachable = Fw.Tree.AddEmptyDirectory();
  Fw.Tree.AddFile(Reachable, u"unseen", 1);
  for (UINT32 Open = 1; Open < MAX_WALK_OPENS; Open++) {
    Fw.Tree.AddEntry(Failing, {u"x", sim::DIRECTORY_SIZE, EFI_FILE_DIRECTORY, Reachable});
  }
  Fw.Tree.AddFile(Failing, u"counted", 4);
  Fw.Tree.AddFile(Fw.Tree.AddDirectory(ROOT, u"later"), u"unseen too", 2);
  Fw.Fail.Open[u"x"] = EFI_DEVICE_ERROR;
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Screen(), HEADER + RULE + Line("failing", MARKER) + Line("later", MARKER) +
                          Totals(2, ByteField(4)));
  std::vector<std::string> Calls = Fw.Calls();
  auto IsOpen = [](const std::string &Call) { return Call.rfind("Open ", 0) == 0; };
  EXPECT_EQ(std::count_if(Calls.begin(), Calls.end(), IsOpen), MAX_WALK_OPENS);
  EXPECT_THAT(Calls, Not(Contains("Open / later")));
}

// An entry buffer that cannot be had: that directory is neither rewound nor
// read, yet closed. At the root no listing takes place and dirlist fails;
// below, that directory adds nothing.
struct AllocationCase {
  const char *Name;
  int Call;          // 0: the root's; 1: that of d, the first subdirectory
  EFI_STATUS Status; // AllocatePool's
  bool NullBlock;    // no block all the same
  EFI_STATUS Returned;
  const char *Unread; // that directory's path
  bool Listed;        // the root's entries d and e
  UINT64 Total;
};

class AllocationTest : public ListingTest,
                       public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(AllocationTest, ReadsNothingWithoutABuffer) {
  const AllocationCase &Case = GetParam();
  Fw.Tree.AddFile(Fw.Tree.AddDirectory(ROOT, u"d"), u"unseen", 1);
  Fw.Tree.AddFile(Fw.Tree.AddDirectory(ROOT, u"e"), u"seen", 2);
  if (Case.Status != EFI_SUCCESS) {
    Fw.Fail.AllocatePool[Case.Call] = Case.Status;
  }
  if (Case.NullBlock) {
    Fw.Fail.NullBlock.insert(Case.Call);
  }
  EXPECT_EQ(RunListing(), Case.Returned);
  std::string Lines = Case.Listed ? Line("d", MARKER) + Line("e", MARKER) : "";
  EXPECT_EQ(Screen(),
            HEADER + RULE + Lines + Totals(Case.Listed ? 2 : 0, ByteField(Case.Total)));
  std::string Path = Case.Unread;
  EXPECT_THAT(Fw.Calls(), Not(Contains("SetPosition " + Path + " 0")));
  EXPECT_THAT(Fw.Calls(), Not(Contains("Read " + Path)));
  EXPECT_THAT(Fw.Calls(), Contains("Close " + Path));
}

INSTANTIATE_TEST_SUITE_P(
    Allocations, AllocationTest,
    ::testing::Values(AllocationCase{"RootOutOfResources", 0, EFI_OUT_OF_RESOURCES, false,
                                     EFI_OUT_OF_RESOURCES, "/", false, 0},
                      AllocationCase{"RootInvalidParameter", 0, EFI_INVALID_PARAMETER,
                                     false, EFI_INVALID_PARAMETER, "/", false, 0},
                      // A null block with a success status is no listing either.
                      AllocationCase{"RootNullBlock", 0, EFI_SUCCESS, true,
                                     EFI_OUT_OF_RESOURCES, "/", false, 0},
                      AllocationCase{"RootNullBlockUnderAWarning", 0,
                                     EFI_WARN_UNKNOWN_GLYPH, true, EFI_OUT_OF_RESOURCES,
                                     "/", false, 0},
                      AllocationCase{"SubdirectoryOutOfResources", 1,
                                     EFI_OUT_OF_RESOURCES, false, EFI_SUCCESS, "/d", true,
                                     2},
                      AllocationCase{"SubdirectoryNullBlock", 1, EFI_SUCCESS, true,
                                     EFI_SUCCESS, "/d", true, 2}),
    CaseName);

// Without the root's buffer nothing happens between the allocation and the
// root's Close.
TEST_F(ListingTest, FailedRootAllocationCallsNothingMore) {
  Fw.Tree.AddFile(ROOT, u"unseen", 1);
  Fw.Fail.AllocatePool[0] = EFI_OUT_OF_RESOURCES;
  RunListing();
  EXPECT_THAT(Fw.Calls(),
              ElementsAreArray<std::string>(
                  {"LocateProtocol", "OpenVolume", "AllocatePool 2 1024", "Close /"}));
}

} // namespace
