// SPDX-License-Identifier: MIT
// fatwrite [--label TEXT] DIR IMAGE: writes IMAGE, a FAT32 volume holding
// a copy of the folder DIR, sized to fit: links followed, each folder's
// entries in the byte order of their names, long names (UTF-16) where an
// 8.3 name cannot say the name. Refuses, on one line that starts with TEXT
// and before writing anything, a name that is not UTF-8 or is over 255
// units, a file of 4 GiB or more, a folder of more than 65536 slots, and a
// whole that FAT32 cannot hold. Shows its progress on standard error when
// the copy takes more than a couple of seconds.
#include "fat_names.h"
#include "fat_volume.h"
#include "progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t MaxFileBytes = 0xFFFFFFFF;
constexpr size_t MaxFolderSlots = 65536;
constexpr uint8_t FolderAttribute = 0x10, ArchiveAttribute = 0x20;

struct Entry {
  fs::path Source;
  bool Folder = false;
  uint64_t Bytes = 0; // a file's size, a folder's slots times 32
  struct timespec Modified = {};
  fat::Name Name;
  std::vector<Entry> Children;
  uint32_t First = 0, Clusters = 0;
};

struct Totals {
  uint64_t Files = 0, Bytes = 0;
};

[[noreturn]] void Fail(const fs::path &Path, const std::string &Problem) {
  throw std::runtime_error(Path.string() + ": " + Problem);
}

Entry Stat(const fs::path &Path) {
  struct stat S;
  if (stat(Path.c_str(), &S) != 0) {
    Fail(Path, std::strerror(errno));
  }
  Entry E;
  E.Source = Path;
  E.Folder = S_ISDIR(S.st_mode);
  E.Modified = S.st_mtim;
  if (!E.Folder && !S_ISREG(S.st_mode)) {
    Fail(Path, "neither a file nor a folder");
  }
  if (!E.Folder && static_cast<uint64_t>(S.st_size) > MaxFileBytes) {
    Fail(Path, "too large for FAT32 (4 GiB - 1 at most)");
  }
  E.Bytes = E.Folder ? 0 : static_cast<uint64_t>(S.st_size);
  return E;
}

// The FAT names of FOLDER's children, and the folder's size in slots.
void NameChildren(Entry &Folder, bool Root) {
  std::vector<std::u16string> Names;
  for (const Entry &Child : Folder.Children) {
    auto Name = fat::Utf16(Child.Source.filename().string());
    if (!Name) {
      Fail(Child.Source, "a name FAT cannot hold (not UTF-8)");
    }
    if (Name->size() > fat::MaxLongName) {
      Fail(Child.Source, "a name FAT cannot hold (over 255 UTF-16 units)");
    }
    Names.push_back(std::move(*Name));
  }
  auto FatNames = fat::NameFolder(Names);
  size_t Slots = Root ? 0 : 2; // "." and ".."
  for (size_t I = 0; I < FatNames.size(); I++) {
    Folder.Children[I].Name = FatNames[I];
    Slots += fat::Slots(FatNames[I]);
  }
  if (Slots > MaxFolderSlots) {
    Fail(Folder.Source,
         "too many entries for one FAT folder: they take " + std::to_string(Slots) +
             " slots of 32 bytes, and a folder holds 65536 (a long name takes "
             "one more slot for every 13 characters)");
  }
  Folder.Bytes = 32 * Slots;
}

void Scan(Entry &Folder, Totals &T, bool Root) {
  std::error_code Error;
  for (const auto &Item : fs::directory_iterator(Folder.Source, Error)) {
    Folder.Children.push_back(Stat(Item.path()));
  }
  if (Error) {
    Fail(Folder.Source, Error.message());
  }
  std::sort(Folder.Children.begin(), Folder.Children.end(),
            [](const Entry &A, const Entry &B) {
              return A.Source.filename() < B.Source.filename();
            });
  NameChildren(Folder, Root);
  for (Entry &Child : Folder.Children) {
    if (Child.Folder) {
      Scan(Child, T, false);
    } else {
      T.Files++;
      T.Bytes += Child.Bytes;
    }
  }
}

uint64_t ClustersOf(const Entry &E, uint64_t ClusterBytes) {
  uint64_t N = (E.Bytes + ClusterBytes - 1) / ClusterBytes;
  for (const Entry &Child : E.Children) {
    N += ClustersOf(Child, ClusterBytes);
  }
  return N;
}

// The smallest clusters that keep the FAT within 16 MiB, or failing that
// the largest (32 KiB) if FAT32 can address them.
fat::Geometry Layout(const Entry &Root) {
  for (uint32_t Sectors = 1; Sectors <= 64; Sectors *= 2) {
    uint64_t Needed = ClustersOf(Root, Sectors * fat::SectorBytes);
    if (Needed <= (1u << 22) || Sectors == 64) {
      if (auto G = fat::Plan(Sectors, Needed)) {
        return *G;
      }
    }
  }
  Fail(Root.Source,
       "too large for one FAT32 volume (2 TiB at most, in 512-byte sectors)");
}

// Every entry its run of clusters, in the order they are written: each
// folder, then its children. The root comes first, at cluster 2.
void Allocate(Entry &E, uint32_t ClusterBytes, uint32_t &Next,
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
  for (Entry &Child : E.Children) {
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

void WriteFolder(Image &Out, const fat::Geometry &G, const Entry &Folder, uint32_t Parent,
                 bool Root) {
  std::vector<uint8_t> Slots;
  auto [Date, Time] = DosTime(Folder.Modified);
  if (!Root) {
    fat::Name Dot, DotDot;
    Dot.Short.fill(' ');
    DotDot.Short.fill(' ');
    Dot.Short[0] = DotDot.Short[0] = DotDot.Short[1] = '.';
    fat::AppendEntry(Slots, Dot, FolderAttribute, Folder.First, 0, Date, Time);
    fat::AppendEntry(Slots, DotDot, FolderAttribute, Parent, 0, Date, Time);
  }
  for (const Entry &Child : Folder.Children) {
    auto [ChildDate, ChildTime] = DosTime(Child.Modified);
    fat::AppendEntry(Slots, Child.Name, Child.Folder ? FolderAttribute : ArchiveAttribute,
                     Child.First, Child.Folder ? 0 : static_cast<uint32_t>(Child.Bytes),
                     ChildDate, ChildTime);
  }
  Out.Write(G.ClusterOffset(Folder.First), Slots);
}

// FILE's data into its clusters. Holes stay holes: the image is sparse
// where the file is.
void CopyFile(Image &Out, const fat::Geometry &G, const Entry &File, Progress &P) {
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
void WriteTree(Image &Out, const fat::Geometry &G, const Entry &Folder, uint32_t Parent,
               bool Root, Progress &P) {
  WriteFolder(Out, G, Folder, Parent, Root);
  for (const Entry &Child : Folder.Children) {
    if (Child.Folder) {
      WriteTree(Out, G, Child, Root ? 0 : Folder.First, false, P);
    } else {
      CopyFile(Out, G, Child, P);
      P.Copied(1, 0);
    }
  }
}

void Build(const std::string &Label, const fs::path &Folder,
           const std::string &ImagePath) {
  Entry Root = Stat(Folder);
  if (!Root.Folder) {
    Fail(Folder, "not a folder");
  }
  Totals T;
  Scan(Root, T, true);
  fat::Geometry G = Layout(Root);
  uint32_t Next = 2;
  std::vector<uint32_t> Ends;
  Allocate(Root, G.ClusterBytes(), Next, Ends);

  Image Out(ImagePath, G.TotalSectors() * fat::SectorBytes);
  fat::WriteSystemArea(
      G, Next, Ends,
      [&](uint64_t Offset, const std::vector<uint8_t> &B) { Out.Write(Offset, B); });
  Progress P(Label, T.Files, T.Bytes);
  WriteTree(Out, G, Root, 0, true, P);
  P.Finish();
}

} // namespace

int main(int Argc, char **Argv) {
  std::vector<std::string> Args(Argv + 1, Argv + Argc);
  std::string Label = "fatwrite";
  if (Args.size() == 4 && Args[0] == "--label") {
    Label = Args[1];
    Args.erase(Args.begin(), Args.begin() + 2);
  }
  if (Args.size() != 2) {
    std::fprintf(stderr, "usage: fatwrite [--label TEXT] DIR IMAGE\n");
    return 2;
  }
  try {
    Build(Label, Args[0], Args[1]);
  } catch (const std::exception &E) {
    std::fprintf(stderr, "%s: %s\n", Label.c_str(), E.what());
    return 1;
  }
  return 0;
}
