// SPDX-License-Identifier: MIT
#include "folder.h"

#include "fat_volume.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

namespace fs = std::filesystem;

namespace fat {
namespace {

[[noreturn]] void Fail(const fs::path &Path, const std::string &Problem) {
  throw std::runtime_error(Path.string() + ": " + Problem);
}

// A folder as the file system knows it, whichever path leads there.
using FolderId = std::pair<dev_t, ino_t>;

// The folders from the root down to the one being read, and the last link
// on the way: a folder met again is a loop, and that link leads back to it.
struct Way {
  std::vector<FolderId> Folders;
  fs::path Link;
};

FolderId Of(const fs::path &Path) {
  struct stat S = {};
  stat(Path.c_str(), &S); // it was just read: a folder
  return {S.st_dev, S.st_ino};
}

Entry Stat(const fs::path &Path) {
  struct stat S;
  if (stat(Path.c_str(), &S) != 0) {
    int Error = errno;
    struct stat L;
    bool Link = lstat(Path.c_str(), &L) == 0 && S_ISLNK(L.st_mode);
    Fail(Path, Error == ELOOP            ? "a link loop"
               : Link && Error == ENOENT ? "a link to nothing"
                                         : std::strerror(Error));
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
void NameChildren(Entry &Folder, uint32_t OwnSlots) {
  std::vector<std::u16string> Names;
  for (const Entry &Child : Folder.Children) {
    auto Name = Utf16(Child.Source.filename().string());
    if (!Name) {
      Fail(Child.Source, "a name FAT cannot hold (not UTF-8)");
    }
    if (Name->size() > MaxLongName) {
      Fail(Child.Source, "a name FAT cannot hold (over 255 UTF-16 units)");
    }
    if (!Holdable(*Name)) {
      Fail(Child.Source, "a name FAT cannot hold");
    }
    Names.push_back(std::move(*Name));
  }
  if (auto Twin = CaseTwin(Names)) {
    Fail(Folder.Children[*Twin].Source,
         "a name FAT cannot hold beside another that differs only in case");
  }
  auto FatNames = NameFolder(Names);
  size_t Slots = OwnSlots;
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
  Folder.Bytes = SlotBytes * Slots;
}

// FOLDER's children in the byte order of their names, FIRST before them.
void Order(std::vector<Entry> &Children, const std::string &First) {
  std::sort(Children.begin(), Children.end(), [](const Entry &A, const Entry &B) {
    return A.Source.filename() < B.Source.filename();
  });
  std::stable_partition(Children.begin(), Children.end(),
                        [&](const Entry &E) { return E.Source.filename() == First; });
}

// The way into the subfolder CHILD: refused if CHILD is a folder on it.
Way Into(const Way &W, const Entry &Child) {
  Way Down = W;
  std::error_code Unread; // a link just followed
  if (fs::is_symlink(fs::symlink_status(Child.Source, Unread))) {
    Down.Link = Child.Source;
  }
  FolderId Id = Of(Child.Source);
  if (std::find(W.Folders.begin(), W.Folders.end(), Id) != W.Folders.end()) {
    Fail(Down.Link.empty() ? Child.Source : Down.Link, "a link loop");
  }
  Down.Folders.push_back(Id);
  return Down;
}

void Scan(Entry &Folder, Tree &T, const Way &W, const std::string &First,
          uint32_t OwnSlots) {
  std::error_code Error;
  for (const auto &Item : fs::directory_iterator(Folder.Source, Error)) {
    Folder.Children.push_back(Stat(Item.path()));
  }
  if (Error) {
    Fail(Folder.Source, Error.message());
  }
  Order(Folder.Children, First);
  NameChildren(Folder, OwnSlots);
  for (Entry &Child : Folder.Children) {
    if (Child.Folder) {
      Scan(Child, T, Into(W, Child), "", 2); // "." and ".."
    } else {
      T.Files++;
      T.Bytes += Child.Bytes;
    }
  }
}

} // namespace

Tree ReadFolder(const fs::path &Folder, const std::string &First,
                uint32_t ExtraRootSlots) {
  struct stat S;
  if (stat(Folder.c_str(), &S) != 0) {
    Fail(Folder, "no such folder");
  }
  if (!S_ISDIR(S.st_mode)) {
    Fail(Folder, "not a folder");
  }
  Tree T;
  T.Root.Source = Folder;
  T.Root.Folder = true;
  T.Root.Modified = S.st_mtim;
  Way W{{{S.st_dev, S.st_ino}}, {}};
  Scan(T.Root, T, W, First, ExtraRootSlots);
  return T;
}

} // namespace fat
