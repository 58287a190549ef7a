// SPDX-License-Identifier: MIT
#include "fat_volume.h"

#include <algorithm>
#include <cstring>

namespace fat {
namespace {

// A volume of MaxClusters clusters numbers them 2 to 0x0FFFFFF6, just below 0x0FFFFFF7, which
// FAT32 reserves as the bad-cluster mark.
constexpr uint32_t EndOfChain = 0x0FFFFFFF, MaxClusters = 0x0FFFFFF5;
constexpr uint32_t InfoSectorAt = 1, BackupAt = 6;

void Put16(std::vector<uint8_t> &Out, size_t At, uint32_t V) {
  Out[At] = V & 0xFF;
  Out[At + 1] = (V >> 8) & 0xFF;
}

void Put32(std::vector<uint8_t> &Out, size_t At, uint32_t V) {
  Put16(Out, At, V & 0xFFFF);
  Put16(Out, At + 2, V >> 16);
}

std::vector<uint8_t> BootSector(const Geometry &G) {
  std::vector<uint8_t> S(SectorBytes, 0);
  const uint8_t Jump[] = {0xEB, 0x58, 0x90};
  std::memcpy(&S[0], Jump, sizeof Jump);
  std::memcpy(&S[3], "MSWIN4.1", 8);
  Put16(S, 11, SectorBytes);
  S[13] = static_cast<uint8_t>(G.SectorsPerCluster);
  Put16(S, 14, Geometry::ReservedSectors);
  S[16] = Geometry::Fats;
  S[21] = 0xF8;     // a fixed disk
  Put16(S, 24, 32); // sectors a track and heads: unused, but set as mkfs.fat does
  Put16(S, 26, 64);
  // The cast loses nothing for a geometry from Plan, which refuses totals past 32 bits.
  Put32(S, 32, static_cast<uint32_t>(G.TotalSectors()));
  Put32(S, 36, G.FatSectors);
  Put32(S, 44, 2); // the root folder's cluster
  Put16(S, 48, InfoSectorAt);
  Put16(S, 50, BackupAt);
  S[64] = 0x80;
  S[66] = 0x29;
  Put32(S, 67,
        0x2024F47D); // a fixed volume serial number: the same folder gives the same bytes
  std::memcpy(&S[71], "NO NAME    FAT32   ", 19);
  Put16(S, 510, 0xAA55);
  return S;
}

std::vector<uint8_t> InfoSector(uint32_t Free, uint32_t Next) {
  std::vector<uint8_t> S(SectorBytes, 0);
  Put32(S, 0, 0x41615252);
  Put32(S, 484, 0x61417272);
  Put32(S, 488, Free);
  Put32(S, 492, Next);
  // Stored low byte first, this puts 55 AA at bytes 510 and 511, where the boot sector has its
  // signature too.
  Put32(S, 508, 0xAA550000);
  return S;
}

// One copy of the FAT, written a block at a time.
void WriteFat(const Geometry &G, uint64_t Offset, uint32_t Used,
              const std::vector<uint32_t> &ChainEnds, const Writer &Write) {
  constexpr uint32_t BlockEntries = 1 << 16;
  // End moves forward only, in step with the cluster number across all blocks, so ChainEnds must
  // be ascending: an end out of order would never match, and its run would link into the next.
  auto End = ChainEnds.begin();
  uint64_t Entries = uint64_t{G.FatSectors} * SectorBytes / 4;
  for (uint64_t First = 0; First < Entries; First += BlockEntries) {
    std::vector<uint8_t> Block(4 * std::min<uint64_t>(BlockEntries, Entries - First), 0);
    for (uint32_t I = 0; I < Block.size() / 4; I++) {
      auto Cluster = static_cast<uint32_t>(First + I);
      uint32_t Value = 0;
      if (Cluster < 2) {
        // Entry 0 repeats the media byte 0xF8 of the boot sector; neither entry 0 nor 1 stands for
        // a cluster.
        Value = Cluster == 0 ? 0x0FFFFF00 | 0xF8 : EndOfChain;
      } else if (Cluster < Used) {
        // With Used 6 and ends {2, 5}, entry 2 ends its chain, 3 holds 4, 4 holds 5, and 5 ends
        // the second; entries from 6 on stay 0, which means free.
        bool Last = End != ChainEnds.end() && *End == Cluster;
        End += Last;
        Value = Last ? EndOfChain : Cluster + 1;
      }
      Put32(Block, 4 * I, Value);
    }
    Write(Offset + 4 * First, Block);
  }
}

} // namespace

std::optional<Geometry> Plan(uint32_t SectorsPerCluster, uint64_t Needed) {
  Geometry G;
  G.SectorsPerCluster = SectorsPerCluster;
  // 100000 needed clusters become 100000 + 1562 + 64 = 101626. The sum stays in 64 bits until the
  // limit check, so the narrowing below cannot wrap.
  uint64_t Clusters = std::max<uint64_t>(Needed + Needed / 64 + 64, MinClusters);
  if (Clusters > MaxClusters) {
    return std::nullopt;
  }
  G.Clusters = static_cast<uint32_t>(Clusters);
  // Four bytes an entry, with two entries ahead of cluster 2, rounded up to whole sectors: 65600
  // clusters take 262408 bytes, so 513 sectors.
  G.FatSectors =
      static_cast<uint32_t>((4 * (Clusters + 2) + SectorBytes - 1) / SectorBytes);
  if (G.TotalSectors() > UINT32_MAX) {
    return std::nullopt;
  }
  return G;
}

void WriteSystemArea(const Geometry &G, uint32_t Used,
                     const std::vector<uint32_t> &ChainEnds, const Writer &Write) {
  auto Boot = BootSector(G);
  // Clusters run from 2 to G.Clusters + 1 and Used - 2 of them are taken; Used itself is the first
  // free one.
  auto Info = InfoSector(G.Clusters + 2 - Used, Used);
  // Writes sectors 0 and 1, then the same pair at 6 and 7.
  for (uint32_t First : {0u, BackupAt}) {
    Write(uint64_t{First} * SectorBytes, Boot);
    Write(uint64_t{First + InfoSectorAt} * SectorBytes, Info);
  }
  for (uint32_t Copy = 0; Copy < Geometry::Fats; Copy++) {
    uint64_t Offset =
        (Geometry::ReservedSectors + uint64_t{Copy} * G.FatSectors) * SectorBytes;
    WriteFat(G, Offset, Used, ChainEnds, Write);
  }
}

} // namespace fat
