// SPDX-License-Identifier: MIT
// The entries fatwrite writes, read back from the volume: a folder takes
// the clusters its entries need, to the last slot of its last cluster and
// no further; and each entry carries its file's or folder's modification
// time as FAT keeps it, local time in two-second steps from 1980 to 2107.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "fat_reader.h"
#include "program.h"

namespace {

namespace fs = std::filesystem;

class FatwriteEntries : public host_test::ProgramTest {
protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // Nine hours east of UTC: a time written as UTC would show.
    setenv("TZ", "JST-9", 1);
    tzset();
    fs::create_directory(Dir / "tree");
  }

  // A file of Tree named Name, holding its name.
  void File(const fs::path &Name) {
    std::string Text = Name.filename().string();
    host_test::WriteFile(Dir / "tree" / Name, {Text.begin(), Text.end()});
  }

  // fatwrite on the tree; the volume's reader.
  FatReader Write() {
    EXPECT_EQ(Run(FATWRITE " tree v.img"), 0) << Errors;
    return FatReader((Dir / "v.img").string());
  }
};

// "F001", "F002", ...: names of one slot each.
std::string ShortName(int I) {
  char Name[8];
  std::snprintf(Name, sizeof Name, "F%03d", I);
  return Name;
}

// The 11 bytes of an entry's short name for ShortName's names and "." / "..".
std::string Padded(const std::string &Name) {
  return Name + std::string(11 - Name.size(), ' ');
}

const FatReader::Entry *Find(const std::vector<FatReader::Entry> &Entries,
                             const std::string &Name) {
  for (const FatReader::Entry &E : Entries) {
    if (E.Name == Padded(Name)) {
      return &E;
    }
  }
  ADD_FAILURE() << "no entry " << Name;
  return nullptr;
}

// A cluster of 512 bytes holds 16 slots of 32 bytes: "." and ".." take two
// of a subfolder's; a long name of 26 units takes three.
struct SizeCase {
  const char *Name;
  bool Root;
  int Files;       // of one slot each
  bool LongName;   // and one named with 26 units
  size_t Clusters; // the folder's
};

class FatwriteFolderSize : public FatwriteEntries,
                           public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FatwriteFolderSize, IsItsEntriesRoundedUpToClusters) {
  fs::path Folder = GetParam().Root ? "" : "SUB";
  fs::create_directory(Dir / "tree" / Folder);
  for (int I = 1; I <= GetParam().Files; I++) {
    File(Folder / ShortName(I));
  }
  const std::string Long = std::string(22, 'x') + ".txt"; // last in byte order
  if (GetParam().LongName) {
    File(Folder / Long);
  }
  FatReader Volume = Write();
  ASSERT_EQ(Volume.ClusterBytes(), 512u) << "not the clusters the cases count in";

  uint32_t First = Volume.RootCluster();
  if (!GetParam().Root) {
    std::vector<FatReader::Entry> Root = Volume.Folder(First);
    const FatReader::Entry *Sub = Find(Root, "SUB");
    ASSERT_TRUE(Sub);
    First = Sub->Cluster;
  }
  EXPECT_EQ(Volume.Chain(First).size(), GetParam().Clusters);
  std::vector<FatReader::Entry> Entries = Volume.Folder(First);
  size_t Dots = GetParam().Root ? 0 : 2;
  ASSERT_EQ(Entries.size(), Dots + GetParam().Files + GetParam().LongName);
  for (int I = 1; I <= GetParam().Files; I++) {
    const FatReader::Entry *E = Find(Entries, ShortName(I));
    ASSERT_TRUE(E);
    EXPECT_EQ(Volume.Contents(E->Cluster, E->Size), ShortName(I));
  }
  if (GetParam().LongName) {
    const FatReader::Entry &E = Entries.back();
    EXPECT_EQ(Volume.Contents(E.Cluster, E.Size), Long);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FatwriteFolderSize,
    ::testing::Values(SizeCase{"RootEndingAtAClustersEnd", true, 16, false, 1},
                      SizeCase{"RootOneEntryPast", true, 17, false, 2},
                      SizeCase{"SubfolderEndingAtAClustersEnd", false, 14, false, 1},
                      SizeCase{"SubfolderOneEntryPast", false, 15, false, 2},
                      SizeCase{"LongNameEndingAtAClustersEnd", false, 11, true, 1},
                      SizeCase{"LongNameOneSlotPast", false, 12, true, 2},
                      SizeCase{"SubfolderEndingAtTwoClustersEnd", false, 30, false, 2},
                      SizeCase{"SubfolderOneEntryPastTwo", false, 31, false, 3}),
    [](const auto &Info) { return Info.param.Name; });

struct When {
  int Year, Month, Day, Hour, Minute, Second;
};

// The local time When, as seconds since 1970.
time_t Seconds(const When &W) {
  struct tm T = {};
  T.tm_year = W.Year - 1900;
  T.tm_mon = W.Month - 1;
  T.tm_mday = W.Day;
  T.tm_hour = W.Hour;
  T.tm_min = W.Minute;
  T.tm_sec = W.Second;
  T.tm_isdst = 0;
  return mktime(&T);
}

struct DateCase {
  const char *Name;
  When Modified, Kept; // Kept: as FAT holds it
};

class FatwriteDates : public FatwriteEntries,
                      public ::testing::WithParamInterface<DateCase> {};

// Every date and time of the entry: created, last written, last read.
void ExpectTime(const FatReader::Entry &E, const When &W) {
  uint16_t Date = uint16_t((W.Year - 1980) << 9 | W.Month << 5 | W.Day);
  uint16_t Time = uint16_t(W.Hour << 11 | W.Minute << 5 | W.Second / 2);
  EXPECT_EQ(E.WriteDate, Date) << E.Name;
  EXPECT_EQ(E.WriteTime, Time) << E.Name;
  EXPECT_EQ(E.CreationDate, Date) << E.Name;
  EXPECT_EQ(E.CreationTime, Time) << E.Name;
  EXPECT_EQ(E.AccessDate, Date) << E.Name;
}

TEST_P(FatwriteDates, AreTheModificationTimesAsFatKeepsThem) {
  File("FILE");
  fs::create_directory(Dir / "tree" / "DIR");
  const struct timespec Times[2] = {{Seconds(GetParam().Modified), 0},
                                    {Seconds(GetParam().Modified), 0}};
  for (const char *Name : {"FILE", "DIR"}) {
    fs::path Path = Dir / "tree" / Name;
    ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0) << Path;
    struct stat S;
    ASSERT_EQ(stat(Path.c_str(), &S), 0);
    ASSERT_EQ(S.st_mtim.tv_sec, Times[1].tv_sec) << "the file system keeps no such time";
  }
  FatReader Volume = Write();
  std::vector<FatReader::Entry> Root = Volume.Folder(Volume.RootCluster());
  const FatReader::Entry *File = Find(Root, "FILE"), *Folder = Find(Root, "DIR");
  ASSERT_TRUE(File && Folder);
  ExpectTime(*File, GetParam().Kept);
  ExpectTime(*Folder, GetParam().Kept);
  std::vector<FatReader::Entry> Inside = Volume.Folder(Folder->Cluster);
  const FatReader::Entry *Dot = Find(Inside, ".");
  ASSERT_TRUE(Dot);
  ExpectTime(*Dot, GetParam().Kept);
}

constexpr When EARLIEST = {1980, 1, 1, 0, 0, 0}, LATEST = {2107, 12, 31, 23, 59, 58};

INSTANTIATE_TEST_SUITE_P(
    Times, FatwriteDates,
    ::testing::Values(
        DateCase{"EvenSecond", {2024, 2, 29, 13, 45, 30}, {2024, 2, 29, 13, 45, 30}},
        DateCase{"OddSecondTwoSecondSteps",
                 {2024, 2, 29, 13, 45, 31},
                 {2024, 2, 29, 13, 45, 30}},
        DateCase{
            "LastSecondOfADay", {1999, 12, 31, 23, 59, 59}, {1999, 12, 31, 23, 59, 58}},
        DateCase{"Earliest", EARLIEST, EARLIEST},
        DateCase{
            "WithinTheEarliestYear", {1980, 6, 15, 12, 0, 0}, {1980, 6, 15, 12, 0, 0}},
        DateCase{"WithinTheLatestYear", {2107, 6, 15, 12, 0, 0}, {2107, 6, 15, 12, 0, 0}},
        DateCase{"BeforeTheEarliest", {1979, 12, 31, 23, 59, 59}, EARLIEST},
        DateCase{"Latest", LATEST, LATEST},
        DateCase{"LastSecondOfTheLatestDay", {2107, 12, 31, 23, 59, 59}, LATEST},
        DateCase{"PastTheLatest", {2108, 1, 1, 0, 0, 0}, LATEST}),
    [](const auto &Info) { return Info.param.Name; });

} // namespace
