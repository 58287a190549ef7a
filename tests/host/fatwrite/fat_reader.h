// SPDX-License-Identifier: MIT
// Reads back what fatwrite's tests look at in a FAT32 volume: its geometry,
// the cluster chains of its FAT, and the short entries of a folder with
// their dates. Written from the FAT format, apart from the writer's code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

class FatReader {
public:
  struct Entry {
    std::string Name; // the 11 bytes of the short name
    uint8_t Attributes;
    uint16_t CreationTime, CreationDate, AccessDate, WriteTime, WriteDate;
    uint32_t Cluster, Size;
  };

  explicit FatReader(const std::string &Path) : In(Path, std::ios::binary) {
    SectorBytes = Field(0, 11, 2);
    SectorsPerCluster = Field(0, 13, 1);
    uint64_t Reserved = Field(0, 14, 2), Fats = Field(0, 16, 1);
    FatStart = Reserved * SectorBytes;
    DataStart = (Reserved + Fats * Field(0, 36, 4)) * SectorBytes;
    Root = uint32_t(Field(0, 44, 4));
  }

  uint64_t ClusterBytes() const { return SectorBytes * SectorsPerCluster; }
  uint32_t RootCluster() const { return Root; }

  // The clusters of the chain from First, in order.
  std::vector<uint32_t> Chain(uint32_t First) {
    std::vector<uint32_t> Clusters;
    for (uint32_t C = First; C >= 2 && C < 0x0FFFFFF8; C = Next(C)) {
      Clusters.push_back(C);
      if (Clusters.size() > 1 << 20) {
        ADD_FAILURE() << "the chain from cluster " << First << " does not end";
        break;
      }
    }
    return Clusters;
  }

  // The short entries of the folder at First, up to its end marker or the
  // end of its chain; long-name slots and deleted entries left out.
  std::vector<Entry> Folder(uint32_t First) {
    std::vector<Entry> Entries;
    for (uint32_t C : Chain(First)) {
      for (uint64_t At = 0; At < ClusterBytes(); At += 32) {
        uint64_t Slot = DataStart + (C - 2) * ClusterBytes() + At;
        uint8_t Lead = uint8_t(Field(Slot, 0, 1));
        if (Lead == 0) {
          return Entries;
        }
        if (Lead != 0xE5 && Field(Slot, 11, 1) != 0x0F) {
          Entries.push_back(EntryAt(Slot));
        }
      }
    }
    return Entries;
  }

  // The first Size bytes of the clusters from First.
  std::string Contents(uint32_t First, uint32_t Size) {
    std::string Text;
    for (uint32_t C : Chain(First)) {
      for (uint64_t I = 0; I < ClusterBytes() && Text.size() < Size; I++) {
        Text += char(Field(DataStart + (C - 2) * ClusterBytes() + I, 0, 1));
      }
    }
    return Text;
  }

private:
  uint64_t Field(uint64_t At, uint64_t Offset, unsigned Size) {
    uint8_t Bytes[4] = {};
    In.seekg(std::streamoff(At + Offset));
    if (!In.read(reinterpret_cast<char *>(Bytes), Size)) {
      ADD_FAILURE() << "the volume ends before offset " << At + Offset;
      In.clear();
    }
    uint64_t Value = 0;
    for (unsigned I = Size; I-- > 0;) {
      Value = Value << 8 | Bytes[I];
    }
    return Value;
  }

  uint32_t Next(uint32_t Cluster) {
    return uint32_t(Field(FatStart, 4 * uint64_t{Cluster}, 4)) & 0x0FFFFFFF;
  }

  Entry EntryAt(uint64_t Slot) {
    Entry E{};
    for (unsigned I = 0; I < 11; I++) {
      E.Name += char(Field(Slot, I, 1));
    }
    E.Attributes = uint8_t(Field(Slot, 11, 1));
    E.CreationTime = uint16_t(Field(Slot, 14, 2));
    E.CreationDate = uint16_t(Field(Slot, 16, 2));
    E.AccessDate = uint16_t(Field(Slot, 18, 2));
    E.WriteTime = uint16_t(Field(Slot, 22, 2));
    E.WriteDate = uint16_t(Field(Slot, 24, 2));
    E.Cluster = uint32_t(Field(Slot, 20, 2) << 16 | Field(Slot, 26, 2));
    E.Size = uint32_t(Field(Slot, 28, 4));
    return E;
  }

  std::ifstream In;
  uint64_t SectorBytes, SectorsPerCluster, FatStart, DataStart;
  uint32_t Root;
};
