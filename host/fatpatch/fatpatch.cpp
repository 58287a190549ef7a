// SPDX-License-Identifier: MIT
// fatpatch IMAGE link PATH TARGET: the directory entry PATH now starts at
//   TARGET's first cluster, so two entries share clusters (a loop, when
//   TARGET is an ancestor of PATH).
// fatpatch IMAGE chain PATH: PATH's first cluster now leads to a cluster
//   past the end of the volume.
// Damages a FAT16 volume on purpose, for the boot tests. PATH and TARGET are
// '/'-separated names of at most eight characters without an extension.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Volume {
  std::vector<uint8_t> Bytes;
  uint32_t ClusterBytes, FatStart, FatBytes, FatCount, RootStart, RootBytes, DataStart;
  uint32_t Clusters;

  uint16_t U16(size_t At) const { return Bytes.at(At) | Bytes.at(At + 1) << 8; }
  void SetU16(size_t At, uint16_t V) {
    Bytes.at(At) = V & 0xFF;
    Bytes.at(At + 1) = V >> 8;
  }
  uint32_t ClusterStart(uint32_t Cluster) const {
    return DataStart + (Cluster - 2) * ClusterBytes;
  }
  uint16_t Next(uint32_t Cluster) const { return U16(FatStart + 2 * Cluster); }
  void SetNext(uint32_t Cluster, uint16_t Value) {
    for (uint32_t Copy = 0; Copy < FatCount; Copy++) {
      SetU16(FatStart + Copy * FatBytes + 2 * Cluster, Value);
    }
  }
};

Volume Load(const std::string &Path) {
  // One read of the whole file: byte by byte takes seconds for 32 MiB.
  std::ifstream In(Path, std::ios::binary | std::ios::ate);
  if (!In) {
    throw std::runtime_error("cannot read " + Path);
  }
  Volume V;
  V.Bytes.resize(static_cast<size_t>(In.tellg()));
  In.seekg(0).read(reinterpret_cast<char *>(V.Bytes.data()),
                   static_cast<std::streamsize>(V.Bytes.size()));
  if (V.Bytes.size() < 512 || V.U16(22) == 0) {
    throw std::runtime_error("not a FAT16 volume");
  }
  uint32_t Sector = V.U16(11);
  V.ClusterBytes = Sector * V.Bytes[13];
  V.FatStart = Sector * V.U16(14);
  V.FatCount = V.Bytes[16];
  V.FatBytes = Sector * V.U16(22);
  V.RootStart = V.FatStart + V.FatCount * V.FatBytes;
  V.RootBytes = 32 * V.U16(17);
  V.DataStart = V.RootStart + (V.RootBytes + Sector - 1) / Sector * Sector;
  uint32_t Total =
      V.U16(19) ? V.U16(19)
                : V.Bytes[32] | V.Bytes[33] << 8 | V.Bytes[34] << 16 | V.Bytes[35] << 24;
  V.Clusters = (Total * Sector - V.DataStart) / V.ClusterBytes;
  return V;
}

std::string ShortName(const std::string &Name) {
  std::string Padded(11, ' ');
  for (size_t I = 0; I < Name.size() && I < 8; I++) {
    Padded[I] = static_cast<char>(std::toupper(static_cast<unsigned char>(Name[I])));
  }
  return Padded;
}

// The byte offset of the entry Name in the directory at Cluster (0: root).
size_t Find(const Volume &V, uint32_t Cluster, const std::string &Name) {
  std::string Wanted = ShortName(Name);
  auto Scan = [&](size_t Start, size_t Bytes) -> size_t {
    for (size_t At = Start; At < Start + Bytes; At += 32) {
      if (V.Bytes.at(At + 11) != 0x0F &&
          std::memcmp(&V.Bytes[At], Wanted.data(), 11) == 0) {
        return At;
      }
    }
    return 0;
  };
  if (Cluster == 0) {
    if (size_t At = Scan(V.RootStart, V.RootBytes)) {
      return At;
    }
  }
  for (; Cluster >= 2 && Cluster < 0xFFF0; Cluster = V.Next(Cluster)) {
    if (size_t At = Scan(V.ClusterStart(Cluster), V.ClusterBytes)) {
      return At;
    }
  }
  throw std::runtime_error("no entry " + Name);
}

size_t Entry(const Volume &V, const std::string &Path) {
  size_t At = 0;
  uint32_t Directory = 0;
  for (size_t Start = 0; Start <= Path.size();) {
    size_t End = Path.find('/', Start);
    End = End == std::string::npos ? Path.size() : End;
    At = Find(V, Directory, Path.substr(Start, End - Start));
    Directory = V.U16(At + 26);
    Start = End + 1;
  }
  return At;
}

} // namespace

int main(int Argc, char **Argv) {
  try {
    std::vector<std::string> Args(Argv + 1, Argv + Argc);
    if (Args.size() < 3) {
      throw std::runtime_error("usage: fatpatch IMAGE link PATH TARGET | chain PATH");
    }
    Volume V = Load(Args[0]);
    size_t At = Entry(V, Args[2]);
    if (Args[1] == "link" && Args.size() == 4) {
      V.SetU16(At + 26, V.U16(Entry(V, Args[3]) + 26));
    } else if (Args[1] == "chain" && Args.size() == 3) {
      V.SetNext(V.U16(At + 26), static_cast<uint16_t>(V.Clusters + 2 + 100));
    } else {
      throw std::runtime_error("unknown patch " + Args[1]);
    }
    std::ofstream(Args[0], std::ios::binary | std::ios::in)
        .write(reinterpret_cast<const char *>(V.Bytes.data()),
               static_cast<std::streamsize>(V.Bytes.size()));
  } catch (const std::exception &E) {
    std::fprintf(stderr, "fatpatch: %s\n", E.what());
    return 1;
  }
  return 0;
}
