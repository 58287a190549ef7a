// SPDX-License-Identifier: MIT
// The layout of a FAT32 volume of 512-byte sectors: its size, its boot and
// FSInfo sectors, and its FAT, for a volume whose files and folders each
// take one run of clusters, in order from cluster 2 (the root folder) on.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace fat {

constexpr uint32_t SectorBytes = 512;
// Drivers tell FAT32 from FAT16 by the number of clusters alone: at least
// 65525. A few more keep clear of drivers that count one or two off.
constexpr uint32_t MinClusters = 65600;

struct Geometry {
  uint32_t SectorsPerCluster = 0, FatSectors = 0, Clusters = 0;
  static constexpr uint32_t ReservedSectors = 32, Fats = 2;

  uint32_t ClusterBytes() const { return SectorsPerCluster * SectorBytes; }
  uint64_t DataSector() const { return ReservedSectors + uint64_t{Fats} * FatSectors; }
  uint64_t TotalSectors() const {
    return DataSector() + uint64_t{Clusters} * SectorsPerCluster;
  }
  uint64_t ClusterOffset(uint32_t Cluster) const {
    return (DataSector() + uint64_t{Cluster - 2} * SectorsPerCluster) * SectorBytes;
  }
};

// A volume of clusters of SECTORS_PER_CLUSTER sectors with room for NEEDED
// clusters and a little more; nothing if FAT32 cannot address that many.
std::optional<Geometry> Plan(uint32_t SectorsPerCluster, uint64_t Needed);

using Writer = std::function<void(uint64_t Offset, const std::vector<uint8_t> &Bytes)>;

// The boot sectors, FSInfo sectors and both FATs of the volume G whose
// clusters 2 to USED - 1 are in use, in runs that end at the clusters
// CHAIN_ENDS (ascending).
void WriteSystemArea(const Geometry &G, uint32_t Used,
                     const std::vector<uint32_t> &ChainEnds, const Writer &Write);

} // namespace fat
