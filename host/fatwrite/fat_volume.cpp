// SPDX-License-Identifier: MIT
#include "fat_volume.h"

#include <algorithm>
#include <cstring>

namespace fat {
namespace {

// Computes the size of a FAT16 or FAT32 volume and emits the structures in front of its data. Plan
// settles a Geometry, or gives nothing, and WriteSystemArea takes that Geometry and hands finished
// blocks with their byte offsets to the caller's Writer. The FAT is never held whole: as every run
// is contiguous, its entries follow from the ascending list of last clusters.
constexpr uint32_t MaxFat32Clusters = 0x0FFFFFF5;
constexpr uint32_t InfoSectorAt = 1, BackupAt = 6;
constexpr uint8_t Media = 0xF8; // a fixed disk

// Little-endian, and bits above the low 16 are dropped. OUT must already reach past AT + 1, since
// nothing here grows it.
void Put16(std::vector<uint8_t> &Out, size_t At, uint32_t V) {
  Out[At] = V & 0xFF;
  Out[At + 1] = (V >> 8) & 0xFF;
}

void Put32(std::vector<uint8_t> &Out, size_t At, uint32_t V) {
  Put16(Out, At, V & 0xFFFF);
  Put16(Out, At + 2, V >> 16);
}

// The fields from the drive number on, which FAT32 keeps further along.
void PutExtended(std::vector<uint8_t> &S, size_t At, const Identity &Id,
                 const char *Type) {
  S[At] = 0x80;
  S[At + 2] = 0x29;
  Put32(S, At + 3, Id.Serial);
  std::memcpy(&S[At + 7], Id.Label.data(), Id.Label.size());
  std::memcpy(&S[At + 18], Type, 8);
}

std::vector<uint8_t> InfoSector(uint32_t Free, uint32_t Next) {
  std::vector<uint8_t> S(SectorBytes, 0);
  Put32(S, 0, 0x41615252);
  Put32(S, 484, 0x61417272);
  Put32(S, 488, Free);
  Put32(S, 492, Next);
  Put32(S, 508, 0xAA550000);
  return S;
}

// One copy of the FAT, written a block at a time.
void WriteFat(const Geometry &G, uint64_t Offset, uint32_t Used,
              const std::vector<uint32_t> &ChainEnds, const Writer &Write) {
  constexpr uint32_t BlockEntries = 1 << 16;
  const uint32_t Width = G.Kind == Type::Fat32 ? 4 : 2;
  const uint32_t EndOfChain = G.Kind == Type::Fat32 ? 0x0FFFFFFF : 0xFFFF;
  auto End = ChainEnds.begin();
  // Counts the entries of whole FAT sectors, so it can exceed the clusters there are; entries from
  // USED on stay 0, which means free.
  uint64_t Entries = uint64_t{G.FatSectors} * SectorBytes / Width;
  for (uint64_t First = 0; First < Entries; First += BlockEntries) {
    std::vector<uint8_t> Block(Width * std::min<uint64_t>(BlockEntries, Entries - First),
                               0);
    for (uint32_t I = 0; I < Block.size() / Width; I++) {
      auto Cluster = static_cast<uint32_t>(First + I);
      uint32_t Value = 0;
      if (Cluster < 2) {
        Value = Cluster == 0 ? (EndOfChain & ~0xFFu) | Media : EndOfChain;
      } else if (Cluster < Used) {
        // END advances in step with CLUSTER and carries over from block to block, so the ends must
        // ascend without repeats. With ends {2, 5} and USED 6, entry 2 ends a chain, 3 holds 4, 4
        // holds 5, and 5 ends a chain.
        bool Last = End != ChainEnds.end() && *End == Cluster;
        End += Last;
        Value = Last ? EndOfChain : Cluster + 1;
      }
      (Width == 4 ? Put32 : Put16)(Block, Width * I, Value);
    }
    Write(Offset + Width * First, Block);
  }
}

} // namespace

std::vector<uint8_t> BootSector(const Geometry &G, const Identity &Id) {
  std::vector<uint8_t> S(SectorBytes, 0);
  bool Fat32 = G.Kind == Type::Fat32;
  // The jump counts from byte 2 and lands just past the type string: 2 + 0x58 = 90 = 82 + 8 on
  // FAT32, 2 + 0x3C = 62 = 54 + 8 on FAT16.
  const uint8_t Jump[] = {0xEB, static_cast<uint8_t>(Fat32 ? 0x58 : 0x3C), 0x90};
  std::memcpy(&S[0], Jump, sizeof Jump);
  std::memcpy(&S[3], "MSWIN4.1", 8);
  Put16(S, 11, SectorBytes);
  S[13] = static_cast<uint8_t>(G.SectorsPerCluster);
  Put16(S, 14, G.ReservedSectors());
  S[16] = Geometry::Fats;
  Put16(S, 17, G.RootSlots);
  S[21] = Media;
  Put16(S, 24, 32); // sectors a track and heads: unused, but set as mkfs.fat does
  Put16(S, 26, 64);
  auto Total = static_cast<uint32_t>(G.TotalSectors());
  if (Fat32) {
    Put32(S, 32, Total);
    Put32(S, 36, G.FatSectors);
    Put32(S, 44, 2); // the root folder's cluster
    Put16(S, 48, InfoSectorAt);
    Put16(S, 50, BackupAt);
    PutExtended(S, 64, Id, "FAT32   ");
  } else {
    // A total that fits 16 bits goes to offset 19 with 0 at 32; a larger one leaves 19 at 0 and
    // stands whole at 32.
    Put16(S, Total <= 0xFFFF ? 19 : 32, Total);
    Put32(S, 32, Total <= 0xFFFF ? 0 : Total);
    Put16(S, 22, G.FatSectors);
    PutExtended(S, 36, Id, "FAT16   ");
  }
  Put16(S, 510, 0xAA55);
  return S;
}

std::optional<Geometry> Plan(Type Kind, uint32_t SectorsPerCluster, uint64_t Clusters,
                             uint32_t RootSlots) {
  bool Fat32 = Kind == Type::Fat32;
  uint64_t Least = (Fat32 ? Fat32Clusters : Fat16Clusters) + Clear;
  // Clusters are numbered from 2, so FAT32's last possible number is 0x0FFFFFF6, just below the
  // bad-cluster mark 0x0FFFFFF7.
  uint64_t Most = Fat32 ? MaxFat32Clusters : Fat32Clusters - 1 - Clear;
  Clusters = std::max(Clusters, Least);
  // Sixteen slots fill a sector, so 513 becomes 528 and the data area starts on a sector boundary.
  uint32_t Slots = Fat32 ? 0 : std::max((RootSlots + 15) / 16 * 16, LeastRootSlots);
  if (Clusters > Most || Slots > MostRootSlots) {
    return std::nullopt;
  }
  Geometry G;
  G.Kind = Kind;
  G.SectorsPerCluster = SectorsPerCluster;
  G.Clusters = static_cast<uint32_t>(Clusters);
  G.RootSlots = Slots;
  // Two entries precede cluster 2's: 65600 FAT32 clusters need 4 * 65602 = 262408 bytes, hence 513
  // sectors.
  G.FatSectors = static_cast<uint32_t>(
      ((Fat32 ? 4 : 2) * (Clusters + 2) + SectorBytes - 1) / SectorBytes);
  // The boot sector's total is a 32-bit field, and BootSector narrows to it unchecked.
  if (G.TotalSectors() > UINT32_MAX) {
    return std::nullopt;
  }
  return G;
}

void WriteSystemArea(const Geometry &G, const Identity &Id, uint32_t Used,
                     const std::vector<uint32_t> &ChainEnds, const Writer &Write) {
  auto Boot = BootSector(G, Id);
  Write(0, Boot);
  if (G.Kind == Type::Fat32) {
    // USED is also the first free cluster: with 65600 clusters and USED 10, clusters 2 to 9 are
    // taken and 65592 are free.
    auto Info = InfoSector(G.Clusters + 2 - Used, Used);
    Write(uint64_t{InfoSectorAt} * SectorBytes, Info);
    Write(uint64_t{BackupAt} * SectorBytes, Boot);
    Write(uint64_t{BackupAt + InfoSectorAt} * SectorBytes, Info);
  }
  for (uint32_t Copy = 0; Copy < Geometry::Fats; Copy++) {
    uint64_t Offset = (G.ReservedSectors() + uint64_t{Copy} * G.FatSectors) * SectorBytes;
    WriteFat(G, Offset, Used, ChainEnds, Write);
  }
}

} // namespace fat
