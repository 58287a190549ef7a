// SPDX-License-Identifier: MIT
// Each kept fuzz input of tests/fuzz/regressions/, as the tree and faults the
// fuzzer decodes it to, under the product's walk bounds rather than the fuzz
// build's: the package build runs these, not the fuzzer.
#include "listing_support.h"

using ::testing::ElementsAreArray;

namespace {

using namespace listing;

constexpr UINT64 DIRECTORY_AND_ARCHIVE = EFI_FILE_DIRECTORY | EFI_FILE_ARCHIVE;

class FuzzRegressionTest : public ListingTest {};

// directories-leading-back-twice: two root entries named .x lead back to the
// root, then an empty name and three files named "."; 2^64 opens within the
// depth bound, unless the opens bound ends the walk.
TEST_F(FuzzRegressionTest, TwoRootDirectoriesNamedDotXLeadingBackToTheRoot) {
  Fw.KeepCalls = false; // some million calls through paths of 64 levels
  Fw.Tree.AddEntry(ROOT, {u".x", 4870, DIRECTORY_AND_ARCHIVE, ROOT});
  Fw.Tree.AddEntry(ROOT, {u".x", 4988, DIRECTORY_AND_ARCHIVE, ROOT});
  Fw.Tree.AddFile(ROOT, u"", 0);
  for (int Dot = 0; Dot < 3; Dot++) {
    Fw.Tree.AddFile(ROOT, u".", 0);
  }
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Screen(), HEADER + RULE + Line(".x", MARKER) + Line(".x", MARKER) +
                          Line("", ByteField(0)) + Totals(3, ByteField(0)));
  EXPECT_EQ(Fw.OpenCount(), MAX_WALK_OPENS);
  EXPECT_EQ(Fw.PeakHandles(), MAX_WALK_DEPTH + 1);
}

// long-names-through-loops: a root directory of a 431-unit name and one
// named .x whose Attribute has stray bits beside the directory bit, both
// leading back to the root, so the long name is opened at every level.
TEST_F(FuzzRegressionTest, LongNamedDirectoryAndOneWithStrayBitsLeadingBackToTheRoot) {
  Fw.KeepCalls = false; // paths of 64 long names
  std::u16string Long = Units(431, u'@');
  Fw.Tree.AddEntry(ROOT, {Long, 4381, DIRECTORY_AND_ARCHIVE, ROOT});
  Fw.Tree.AddEntry(ROOT, {u".x", 0, 0x32E8E8E817, ROOT});
  EXPECT_EQ(RunListing(), EFI_SUCCESS);
  EXPECT_EQ(Screen(), HEADER + RULE + sim::Ascii(Long) + MARKER + "\r\n" +
                          Line(".x", MARKER) + Totals(2, ByteField(0)));
  EXPECT_EQ(Fw.OpenCount(), MAX_WALK_OPENS);
  EXPECT_EQ(Fw.PeakHandles(), MAX_WALK_DEPTH + 1);
}

// short-record-at-root: the root's one entry, a directory .x leading back to
// the root, comes as a 23-byte record; beside it a warning from
// LocateProtocol and faults the run never reaches (an Open and a null block)
// or does not examine (FreePool's status).
TEST_F(FuzzRegressionTest, TwentyThreeByteRecordFirstAtTheRoot) {
  Fw.Tree.AddEntry(ROOT, {u".x", 2210, DIRECTORY_AND_ARCHIVE, ROOT});
  Fw.Fail.LocateProtocol = EFI_WARN_UNKNOWN_GLYPH;
  Fw.Fail.NullBlock.insert(6);
  Fw.Fail.Record[{ROOT, 0}] = sim::BadRecord{sim::BadRecord::SHORT, 23};
  Fw.Fail.Open[u".x"] = EFI_ERROR_BIT | 6;
  Fw.Fail.FreePool = EFI_ERROR_BIT | 22;
  EXPECT_EQ(RunListing(), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Screen(), HEADER + RULE + Totals(0, ByteField(0)));
  EXPECT_THAT(Fw.Calls(), ElementsAreArray<std::string>(
                              {"LocateProtocol", "OpenVolume", "AllocatePool 2 1024",
                               "SetPosition / 0", "Read /", "FreePool", "Close /"}));
}

} // namespace
