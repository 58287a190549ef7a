// SPDX-License-Identifier: MIT
// The layout of a FAT16 or FAT32 volume of 512-byte sectors: its size, its
// boot sector (and FAT32's FSInfo sectors), its FATs and FAT16's region for
// the root folder, for a volume whose files and folders each take one run of
// clusters, in order from cluster 2 on (FAT32's root folder first). What a
// FAT volume can hold is written here.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace fat {

constexpr uint32_t SectorBytes = 512, SlotBytes = 32;
constexpr uint64_t MaxFileBytes = 0xFFFFFFFF;
constexpr uint32_t MaxFolderSlots = 65536;
// Drivers tell the types apart by the number of clusters alone: FAT16 from
// 4085, FAT32 from 65525. A volume keeps this many clear of each edge, for
// drivers that count one or two off.
constexpr uint32_t Fat16Clusters = 4085, Fat32Clusters = 65525, Clear = 75;
// FAT16's root folder has a region of its own, of at least the 512 slots
// drivers expect and at most the whole sectors that a 16-bit count names.
constexpr uint32_t LeastRootSlots = 512, MostRootSlots = 0xFFFF / 16 * 16;

enum class Type { Fat16, Fat32 };

struct Geometry {
  Type Kind = Type::Fat32;
  uint32_t SectorsPerCluster = 0, FatSectors = 0, Clusters = 0;
  uint32_t RootSlots = 0; // FAT16's root region; none on FAT32
  static constexpr uint32_t Fats = 2;

  uint32_t ReservedSectors() const { return Kind == Type::Fat32 ? 32 : 1; }
  uint32_t ClusterBytes() const { return SectorsPerCluster * SectorBytes; }
  uint64_t RootSector() const { return ReservedSectors() + uint64_t{Fats} * FatSectors; }
  uint64_t DataSector() const {
    return RootSector() + RootSlots * SlotBytes / SectorBytes;
  }
  uint64_t TotalSectors() const {
    return DataSector() + uint64_t{Clusters} * SectorsPerCluster;
  }
  uint64_t ClusterOffset(uint32_t Cluster) const {
    return (DataSector() + uint64_t{Cluster - 2} * SectorsPerCluster) * SectorBytes;
  }
};

// A volume of KIND with clusters of SECTORS_PER_CLUSTER sectors, CLUSTERS of
// them or the type's least, and (FAT16) a root region for ROOT_SLOTS;
// nothing if the type cannot address that many.
std::optional<Geometry> Plan(Type Kind, uint32_t SectorsPerCluster, uint64_t Clusters,
                             uint32_t RootSlots);

// The volume's label (11 characters, space-padded) and serial number.
struct Identity {
  std::array<uint8_t, 11> Label;
  uint32_t Serial;
};

// The volume's boot sector.
std::vector<uint8_t> BootSector(const Geometry &G, const Identity &Id);

using Writer = std::function<void(uint64_t Offset, const std::vector<uint8_t> &Bytes)>;

// The boot sectors, FSInfo sectors and both FATs of the volume G whose
// clusters 2 to USED - 1 are in use, in runs that end at the clusters
// CHAIN_ENDS (ascending).
void WriteSystemArea(const Geometry &G, const Identity &Id, uint32_t Used,
                     const std::vector<uint32_t> &ChainEnds, const Writer &Write);

} // namespace fat
