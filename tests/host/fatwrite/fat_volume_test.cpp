// SPDX-License-Identifier: MIT
// The volumes fatwrite plans, at and one past each limit of their type: the
// least and most clusters of FAT16 and FAT32 and FAT16's root region; each
// boot sector read back as a driver tells the types apart, from the count
// of clusters that its fields give (Microsoft's FAT documentation).
#include "fat_volume.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct PlanCase {
  const char *Name;
  fat::Type Kind;
  uint64_t Clusters;
  uint32_t RootSlots;
  bool Fits;
  uint32_t Planned, PlannedRootSlots; // when it fits
};

constexpr auto F16 = fat::Type::Fat16, F32 = fat::Type::Fat32;

class Plan : public ::testing::TestWithParam<PlanCase> {};

uint32_t Field(const std::vector<uint8_t> &S, size_t At, size_t Size) {
  uint32_t V = 0;
  for (size_t I = Size; I-- > 0;) {
    V = V << 8 | S[At + I];
  }
  return V;
}

// The boot sector's count of clusters, and its FATs' entries, as a driver
// works them out.
struct Read {
  uint32_t Clusters, FatEntries, RootSlots;
  bool Fat32;
};

Read AsADriverReads(const std::vector<uint8_t> &Boot) {
  uint32_t RootSlots = Field(Boot, 17, 2);
  uint32_t RootSectors = (RootSlots * 32 + 511) / 512;
  uint32_t FatSectors = Field(Boot, 22, 2) ? Field(Boot, 22, 2) : Field(Boot, 36, 4);
  uint32_t Total = Field(Boot, 19, 2) ? Field(Boot, 19, 2) : Field(Boot, 32, 4);
  uint32_t Data = Total - (Field(Boot, 14, 2) + Boot[16] * FatSectors + RootSectors);
  uint32_t Clusters = Data / Boot[13];
  bool Fat32 = Clusters >= 65525;
  return {Clusters, FatSectors * 512 / (Fat32 ? 4 : 2), RootSlots, Fat32};
}

TEST_P(Plan, GivesTheClustersAndTypeADriverReads) {
  const PlanCase &C = GetParam();
  auto G = fat::Plan(C.Kind, 1, C.Clusters, C.RootSlots);
  ASSERT_EQ(G.has_value(), C.Fits);
  if (!G) {
    return;
  }
  EXPECT_EQ(G->Clusters, C.Planned);
  std::vector<uint8_t> Boot = fat::BootSector(*G, {{}, 0});
  ASSERT_EQ(Boot.size(), 512u);
  EXPECT_EQ(Field(Boot, 510, 2), 0xAA55u);
  Read R = AsADriverReads(Boot);
  EXPECT_EQ(R.Clusters, C.Planned);
  EXPECT_EQ(R.Fat32, C.Kind == F32);
  EXPECT_GE(R.FatEntries, R.Clusters + 2) << "a FAT too small for its clusters";
  EXPECT_EQ(R.RootSlots, C.PlannedRootSlots);
}

// Clear of the edges by 75: FAT16 from 4160 to 65449 clusters, FAT32 from
// 65600; FAT16's root region of 512 slots at least, in whole sectors of 16.
INSTANTIATE_TEST_SUITE_P(
    Limits, Plan,
    ::testing::Values(
        PlanCase{"Fat16FewClusters", F16, 1, 0, true, 4160, 512},
        PlanCase{"Fat16AtTheLeast", F16, 4160, 0, true, 4160, 512},
        PlanCase{"Fat16OnePastTheLeast", F16, 4161, 0, true, 4161, 512},
        PlanCase{"Fat16AtTheMost", F16, 65449, 0, true, 65449, 512},
        PlanCase{"Fat16OnePastTheMost", F16, 65450, 0, false, 0, 0},
        PlanCase{"Fat16RootOfLeastSlots", F16, 5000, 512, true, 5000, 512},
        PlanCase{"Fat16RootOneSlotPast", F16, 5000, 513, true, 5000, 528},
        PlanCase{"Fat16RootOfMostSlots", F16, 5000, 65520, true, 5000, 65520},
        PlanCase{"Fat16RootOneSlotPastTheMost", F16, 5000, 65521, false, 0, 0},
        PlanCase{"Fat32FewClusters", F32, 1, 0, true, 65600, 0},
        PlanCase{"Fat32AtTheLeast", F32, 65600, 0, true, 65600, 0},
        PlanCase{"Fat32OnePastTheLeast", F32, 65601, 0, true, 65601, 0},
        PlanCase{"Fat32AtTheMost", F32, 0x0FFFFFF5, 0, true, 0x0FFFFFF5, 0},
        PlanCase{"Fat32OnePastTheMost", F32, 0x0FFFFFF6, 0, false, 0, 0}),
    [](const auto &Info) { return Info.param.Name; });

// FAT16's FAT: two bytes an entry, the media byte in the first, the chains
// as given; FAT32's: four.
TEST(WriteSystemArea, WritesEachFatInEntriesOfItsType) {
  for (auto Kind : {F16, F32}) {
    auto G = fat::Plan(Kind, 1, 1, 0);
    ASSERT_TRUE(G);
    std::vector<uint8_t> Fat;
    uint64_t FatAt = G->ReservedSectors() * 512;
    fat::WriteSystemArea(*G, {{}, 0}, 6, {3, 5},
                         [&](uint64_t Offset, const std::vector<uint8_t> &Bytes) {
                           if (Offset == FatAt) {
                             Fat = Bytes;
                           }
                         });
    size_t W = Kind == F32 ? 4 : 2;
    uint32_t End = Kind == F32 ? 0x0FFFFFFF : 0xFFFF;
    ASSERT_GE(Fat.size(), 7 * W);
    const uint32_t Expected[] = {(End & ~0xFFu) | 0xF8, End, 3, End, 5, End, 0};
    for (size_t I = 0; I < 7; I++) {
      EXPECT_EQ(Field(Fat, W * I, W), Expected[I]) << "entry " << I << ", width " << W;
    }
  }
}

} // namespace
