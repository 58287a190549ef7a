// SPDX-License-Identifier: MIT
// fatwrite [--as WHO] [--fat16] [--label NAME] [--serial HEX] [--first NAME]
// DIR IMAGE: writes IMAGE, a FAT32 volume (FAT16 with --fat16) holding a
// copy of the folder DIR, sized to fit: links followed, each folder's
// entries in the byte order of their names (the root's entry NAME of
// --first before the rest), long names (UTF-16) where an 8.3 name cannot
// say the name; labelled NAME (up to 11 of A-Z, 0-9, '-' and '_') and with
// the serial number HEX (8 digits) if given. Refuses, on one line that
// starts with WHO and before writing anything, whatever FAT cannot hold or
// cannot be followed (folder.h) and a whole too large for the type. Shows
// its progress on standard error when the copy takes more than a couple of
// seconds.
#include "fat_names.h"
#include "fat_volume.h"
#include "folder.h"
#include "progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint8_t LabelAttribute = 0x08, FolderAttribute = 0x10, ArchiveAttribute = 0x20;

struct Options {
  std::string Who = "fatwrite", First;
  fat::Type Kind = fat::Type::Fat32;
  // Fixed by default: the same folder gives the same bytes.
  fat::Identity Id = {{'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '},
                      0x2024F47D};
  bool Labelled = false;
};

[[noreturn]] void Fail(const fs::path &Path, const std::string &Problem) {
  throw std::runtime_error(Path.string() + ": " + Problem);
}

uint64_t ClustersOf(const fat::Entry &E, uint64_t ClusterBytes) {
  uint64_t N = (E.Bytes + ClusterBytes - 1) / ClusterBytes;
  for (const fat::Entry &Child : E.Children) {
    N += ClustersOf(Child, ClusterBytes);
  }
  return N;
}

// Room to spare on every volume: U-Boot keeps its variables in a file on
// the boot image's.
constexpr uint64_t SpareBytes = 16 << 10;

// FAT32: the smallest clusters that keep the FAT within 16 MiB, or failing
// that the largest (32 KiB), if FAT32 can address them. FAT16: the clusters
// that give the smallest volume.
fat::Geometry Layout(const fat::Entry &Root, fat::Type Kind) {
  bool Fat32 = Kind == fat::Type::Fat32;
  std::optional<fat::Geometry> Best;
  for (uint32_t Sectors = 1; Sectors <= 64 && !(Fat32 && Best); Sectors *= 2) {
    uint64_t Bytes = Sectors * fat::SectorBytes;
    // FAT16's root folder has a region of its own, outside the clusters.
    uint64_t Needed =
        ClustersOf(Root, Bytes) - (Fat32 ? 0 : (Root.Bytes + Bytes - 1) / Bytes);
    if (Fat32 && Needed > (1u << 22) && Sectors < 64) {
      continue;
    }
    auto G = fat::Plan(Kind, Sectors, Needed + (SpareBytes + Bytes - 1) / Bytes,
                       static_cast<uint32_t>(Root.Bytes / fat::SlotBytes));
    if (G && (!Best || G->TotalSectors() < Best->TotalSectors())) {
      Best = G;
    }
  }
  if (!Best) {
    Fail(Root.Source,
         Fat32 ? "too large for one FAT32 volume (2 TiB at most, in 512-byte sectors)"
               : "too large for one FAT16 volume (2 GiB at most, 65520 entries in the "
                 "root)");
  }
  return *Best;
}

// Every entry its run of clusters, in the order they are written: each
// folder, then its children. FAT32's root comes first, at cluster 2.
void Allocate(fat::Entry &E, uint32_t ClusterBytes, uint32_t &Next,
              std::vector<uint32_t> &Ends) {
  E.Clusters = static_cast<uint32_t>((E.Bytes + ClusterBytes - 1) / ClusterBytes);
  if (E.Folder && E.Clusters == 0) {
    E.Clusters = 1; // an empty root still has its cluster
  }
  if (E.Clusters > 0) {
    E.First = Next;
    Next += E.Clusters;
    Ends.push_back(Next - 1);
  }
  for (fat::Entry &Child : E.Children) {
    Allocate(Child, ClusterBytes, Next, Ends);
  }
}

// T as FAT's date and time: local time in two-second steps. A time before
// 1980 or after 2107 is the nearest FAT holds, 1980-01-01 00:00:00 or
// 2107-12-31 23:59:58.
std::pair<uint16_t, uint16_t> DosTime(const struct timespec &T) {
  tm L = {};
  time_t Seconds = T.tv_sec;
  localtime_r(&Seconds, &L);
  int Year = L.tm_year + 1900;
  if (Year < 1980) {
    return {1 << 5 | 1, 0};
  }
  if (Year > 2107) {
    return {127 << 9 | 12 << 5 | 31, 23 << 11 | 59 << 5 | 58 / 2};
  }
  return {static_cast<uint16_t>((L.tm_year - 80) << 9 | (L.tm_mon + 1) << 5 | L.tm_mday),
          static_cast<uint16_t>(L.tm_hour << 11 | L.tm_min << 5 | L.tm_sec / 2)};
}

class Image {
public:
  Image(const std::string &Path, uint64_t Bytes) : Path(Path) {
    Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Fd < 0 || ftruncate(Fd, static_cast<off_t>(Bytes)) != 0) {
      Fail(Path, std::strerror(errno));
    }
  }
  ~Image() { close(Fd); }
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;

  void Write(uint64_t Offset, const uint8_t *Bytes, size_t Size) {
    if (pwrite(Fd, Bytes, Size, static_cast<off_t>(Offset)) !=
        static_cast<ssize_t>(Size)) {
      Fail(Path, std::strerror(errno));
    }
  }
  void Write(uint64_t Offset, const std::vector<uint8_t> &Bytes) {
    Write(Offset, Bytes.data(), Bytes.size());
  }

private:
  std::string Path;
  int Fd;
};

// The slots before a folder's entries: the root's label, if it has one; a
// subfolder's "." and "..".
std::vector<uint8_t> Head(const fat::Entry &Folder, uint32_t Parent, bool Root,
                          const Options &O) {
  std::vector<uint8_t> Slots;
  auto [Date, Time] = DosTime(Folder.Modified);
  if (Root && O.Labelled) {
    fat::Name Label;
    std::copy(O.Id.Label.begin(), O.Id.Label.end(), Label.Short.begin());
    fat::AppendEntry(Slots, Label, LabelAttribute, 0, 0, Date, Time);
  }
  if (!Root) {
    fat::Name Dot, DotDot;
    Dot.Short.fill(' ');
    DotDot.Short.fill(' ');
    Dot.Short[0] = DotDot.Short[0] = DotDot.Short[1] = '.';
    fat::AppendEntry(Slots, Dot, FolderAttribute, Folder.First, 0, Date, Time);
    fat::AppendEntry(Slots, DotDot, FolderAttribute, Parent, 0, Date, Time);
  }
  return Slots;
}

void WriteFolder(Image &Out, const fat::Geometry &G, const fat::Entry &Folder,
                 uint32_t Parent, bool Root, const Options &O) {
  std::vector<uint8_t> Slots = Head(Folder, Parent, Root, O);
  for (const fat::Entry &Child : Folder.Children) {
    auto [Date, Time] = DosTime(Child.Modified);
    fat::AppendEntry(Slots, Child.Name, Child.Folder ? FolderAttribute : ArchiveAttribute,
                     Child.First, Child.Folder ? 0 : static_cast<uint32_t>(Child.Bytes),
                     Date, Time);
  }
  bool OwnRegion = Root && G.Kind == fat::Type::Fat16;
  Out.Write(OwnRegion ? G.RootSector() * fat::SectorBytes : G.ClusterOffset(Folder.First),
            Slots);
}

// FILE's data into its clusters. Holes stay holes: the image is sparse
// where the file is.
void CopyFile(Image &Out, const fat::Geometry &G, const fat::Entry &File, Progress &P) {
  int In = open(File.Source.c_str(), O_RDONLY);
  if (In < 0) {
    Fail(File.Source, std::strerror(errno));
  }
  // One buffer for every file: zeroing a megabyte for each took longer than
  // the copy of a folder of small files.
  static std::vector<uint8_t> Buffer(1 << 20);
  const char *Problem = nullptr;
  off_t At = 0;
  uint64_t Copied = 0;
  for (off_t Data; !Problem && (Data = lseek(In, At, SEEK_DATA)) >= 0;) {
    off_t Hole = lseek(In, Data, SEEK_HOLE);
    for (At = Data; !Problem && At < Hole;) {
      ssize_t Got =
          pread(In, Buffer.data(), std::min<off_t>(Hole - At, Buffer.size()), At);
      if (Got <= 0 || static_cast<uint64_t>(At + Got) > File.Bytes) {
        Problem = Got < 0 ? std::strerror(errno) : "changed while it was copied";
        break;
      }
      Out.Write(G.ClusterOffset(File.First) + static_cast<uint64_t>(At), Buffer.data(),
                static_cast<size_t>(Got));
      At += Got;
      Copied += static_cast<uint64_t>(Got);
      P.Copied(0, static_cast<uint64_t>(Got));
    }
  }
  struct stat S;
  if (!Problem &&
      (fstat(In, &S) != 0 || static_cast<uint64_t>(S.st_size) != File.Bytes)) {
    Problem = "changed while it was copied";
  }
  close(In);
  if (Problem) {
    Fail(File.Source, Problem);
  }
  P.Copied(0, File.Bytes - Copied); // the holes
}

// The root's parent is cluster 0 in a ".." entry, as FAT has it.
void WriteTree(Image &Out, const fat::Geometry &G, const fat::Entry &Folder,
               uint32_t Parent, bool Root, const Options &O, Progress &P) {
  WriteFolder(Out, G, Folder, Parent, Root, O);
  for (const fat::Entry &Child : Folder.Children) {
    if (Child.Folder) {
      WriteTree(Out, G, Child, Root ? 0 : Folder.First, false, O, P);
    } else {
      CopyFile(Out, G, Child, P);
      P.Copied(1, 0);
    }
  }
}

void Build(const Options &O, const fs::path &Folder, const std::string &ImagePath) {
  fat::Tree T = fat::ReadFolder(Folder, O.First, O.Labelled ? 1 : 0);
  fat::Geometry G = Layout(T.Root, O.Kind);
  uint32_t Next = 2;
  std::vector<uint32_t> Ends;
  if (G.Kind == fat::Type::Fat32) {
    Allocate(T.Root, G.ClusterBytes(), Next, Ends);
  } else {
    for (fat::Entry &Child : T.Root.Children) {
      Allocate(Child, G.ClusterBytes(), Next, Ends);
    }
  }

  Image Out(ImagePath, G.TotalSectors() * fat::SectorBytes);
  fat::WriteSystemArea(
      G, O.Id, Next, Ends,
      [&](uint64_t Offset, const std::vector<uint8_t> &B) { Out.Write(Offset, B); });
  Progress P(O.Who, T.Files, T.Bytes);
  WriteTree(Out, G, T.Root, 0, true, O, P);
  P.Finish();
}

bool LabelCharacter(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' || C == '_';
}

// The options before DIR and IMAGE, taken off ARGS; nothing if one is not
// as the usage line has it.
std::optional<Options> Parse(std::vector<std::string> &Args) {
  Options O;
  while (Args.size() > 2 && Args[0].rfind("--", 0) == 0) {
    std::string Flag = Args[0], Value = Args[1];
    size_t Taken = 2;
    if (Flag == "--fat16") {
      O.Kind = fat::Type::Fat16;
      Taken = 1;
    } else if (Flag == "--as") {
      O.Who = Value;
    } else if (Flag == "--first") {
      O.First = Value;
    } else if (Flag == "--label" && !Value.empty() && Value.size() <= O.Id.Label.size() &&
               std::all_of(Value.begin(), Value.end(), LabelCharacter)) {
      O.Id.Label.fill(' ');
      std::copy(Value.begin(), Value.end(), O.Id.Label.begin());
      O.Labelled = true;
    } else if (Flag == "--serial" && Value.size() == 8 &&
               Value.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos) {
      O.Id.Serial = static_cast<uint32_t>(std::stoul(Value, nullptr, 16));
    } else {
      return std::nullopt;
    }
    Args.erase(Args.begin(), Args.begin() + static_cast<long>(Taken));
  }
  if (Args.size() != 2) {
    return std::nullopt;
  }
  return O;
}

} // namespace

int main(int Argc, char **Argv) {
  std::vector<std::string> Args(Argv + 1, Argv + Argc);
  auto O = Parse(Args);
  if (!O) {
    std::fprintf(stderr, "usage: fatwrite [--as WHO] [--fat16] [--label NAME] "
                         "[--serial HEX] [--first NAME] DIR IMAGE\n");
    return 2;
  }
  try {
    Build(*O, Args[0], Args[1]);
  } catch (const std::exception &E) {
    std::fprintf(stderr, "%s: %s\n", O->Who.c_str(), E.what());
    return 1;
  }
  return 0;
}
