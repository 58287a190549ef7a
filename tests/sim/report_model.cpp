// SPDX-License-Identifier: MIT
#include "report_model.h"

#include <limits>

#include "dirlist.h" // the walk's two bounds only: the fuzz build sets them smaller

namespace sim {
namespace {

constexpr size_t NAME_COLUMN = 40;
constexpr size_t FIELD_WIDTH = 15;
constexpr size_t ENTRY_BUFFER = 1024;
constexpr size_t RECORD_FIXED_PART = 80; // EFI_FILE_INFO before its FileName

// Sizes add up to 2^64 - 1 at the most; past it the sum stays there.
UINT64 SaturatingAdd(UINT64 Sum, UINT64 Size) {
  constexpr UINT64 MOST = std::numeric_limits<UINT64>::max();
  return Size > MOST - Sum ? MOST : Sum + Size;
}

const std::u16string RULE =
    u"--------------------------------------------------------------\r\n";

std::u16string Widen(const std::string &Text) {
  return std::u16string(Text.begin(), Text.end());
}

bool Failure(const std::optional<EFI_STATUS> &Status) {
  return Status && EFI_ERROR(*Status);
}

template <typename Key>
bool Failure(const std::map<Key, EFI_STATUS> &Statuses, const Key &K) {
  auto It = Statuses.find(K);
  return It != Statuses.end() && EFI_ERROR(It->second);
}

bool IsDot(const Entry &E) {
  return E.Name == u"." || E.Name == u"..";
}

bool IsDirectory(const Entry &E) {
  return (E.Attribute & EFI_FILE_DIRECTORY) != 0;
}

// One run of the walk: which reads, opens and allocations succeed, and how
// many opens the bound still allows.
class Walk {
public:
  Walk(const Volume &Tree, const Faults &Fail) : Tree(Tree), Fail(Fail) {}

  // Whether the next allocation gives a block; if not, Status is what the
  // tool makes of it.
  bool Allocate(EFI_STATUS &Status) {
    int Call = Allocations++;
    auto It = Fail.AllocatePool.find(Call);
    if (It != Fail.AllocatePool.end() && EFI_ERROR(It->second)) {
      Status = It->second;
      return false;
    }
    Status = EFI_OUT_OF_RESOURCES; // a null block, whatever its status
    return Fail.NullBlock.count(Call) == 0;
  }

  // How many entries of directory D are read before the first read that
  // fails, and what that read gives the tool: the failing status it was
  // made to return, the firmware's EFI_BUFFER_TOO_SMALL for a record over
  // the buffer, EFI_VOLUME_CORRUPTED for a record that is not whole; or
  // success if every read succeeds, the one at the end included.
  std::pair<size_t, EFI_STATUS> Readable(int D) const {
    const std::vector<Entry> &Entries = Tree.Directories[D];
    for (size_t Position = 0;; Position++) {
      if (Failure(Fail.Read, Place{D, Position})) {
        return {Position, Fail.Read.at({D, Position})};
      }
      if (Position == Entries.size()) {
        return {Position, EFI_SUCCESS};
      }
      if (Fail.Record.count({D, Position}) != 0) {
        return {Position, EFI_VOLUME_CORRUPTED};
      }
      if (RECORD_FIXED_PART + 2 * (Entries[Position].Name.size() + 1) > ENTRY_BUFFER) {
        return {Position, EFI_BUFFER_TOO_SMALL};
      }
    }
  }

  // The files beneath the subdirectory Name of Parent, Depth levels below
  // the root.
  UINT64 Subdirectory(int Parent, const std::u16string &Name, UINT32 Depth) {
    if (Depth > MAX_WALK_DEPTH || OpensLeft == 0) {
      return 0;
    }
    OpensLeft--;
    int D = Opened(Parent, Name);
    EFI_STATUS Ignored;
    if (D == NO_DIRECTORY || !Allocate(Ignored)) {
      return 0;
    }
    UINT64 Sum = 0;
    for (size_t P = 0, End = Readable(D).first; P < End; P++) {
      const Entry &E = Tree.Directories[D][P];
      if (!IsDot(E)) {
        Sum = SaturatingAdd(Sum, IsDirectory(E) ? Subdirectory(D, E.Name, Depth + 1)
                                                : E.FileSize);
      }
    }
    return Sum;
  }

private:
  // The directory an Open of Name in Parent reaches: the first entry of that
  // name, if the open is not made to fail and the entry is a directory.
  int Opened(int Parent, const std::u16string &Name) const {
    if (Failure(Fail.Open, Name)) {
      return NO_DIRECTORY;
    }
    for (const Entry &E : Tree.Directories[Parent]) {
      if (E.Name == Name) {
        return E.Directory;
      }
    }
    return NO_DIRECTORY;
  }

  const Volume &Tree;
  const Faults &Fail;
  int Allocations = 0;
  UINT32 OpensLeft = MAX_WALK_OPENS;
};

// An entry's line: the name column, then the marker or the size field.
void ListEntry(Report &R, const Entry &E, UINT64 Adds) {
  R.Console.push_back(E.Name);
  for (size_t Column = E.Name.size(); Column < NAME_COLUMN; Column++) {
    R.Console.push_back(u" ");
  }
  if (IsDirectory(E)) {
    R.Console.push_back(u"          <dir>\r\n");
  } else {
    R.Console.push_back(ExpectedSizeField(E.FileSize));
    R.Console.push_back(u"\r\n");
  }
  R.Count++;
  R.Total = SaturatingAdd(R.Total, Adds);
}

} // namespace

Report ExpectedReport(const Volume &Tree, const Faults &Fail) {
  Report R;
  R.Console = {Widen("Name" + std::string(39, ' ') + "Size\r\n"), RULE};
  if (Failure(Fail.LocateProtocol)) {
    R.Status = *Fail.LocateProtocol;
    R.Console.push_back(u"Error: Cannot locate SimpleFileSystem\r\n");
    return R;
  }
  if (Failure(Fail.OpenVolume)) {
    R.Status = *Fail.OpenVolume;
    R.Console.push_back(u"Error: Cannot open root volume\r\n");
    return R;
  }
  Walk W(Tree, Fail);
  EFI_STATUS NoBuffer;
  if (W.Allocate(NoBuffer)) {
    const std::vector<Entry> &Root = Tree.Directories[Volume::ROOT];
    auto [End, LastRead] = W.Readable(Volume::ROOT);
    for (size_t P = 0; P < End; P++) {
      const Entry &E = Root[P];
      if (!IsDot(E)) {
        ListEntry(R, E,
                  IsDirectory(E) ? W.Subdirectory(Volume::ROOT, E.Name, 1) : E.FileSize);
      }
    }
    R.Status = LastRead; // a root that cannot be read is no empty root
  } else {
    R.Status = NoBuffer; // no listing took place
  }
  R.Console.insert(R.Console.end(),
                   {RULE, u"Total files: ", Widen(std::to_string(R.Count)),
                    u"\r\nTotal size : ", ExpectedSizeField(R.Total), u"\r\n"});
  return R;
}

std::u16string ExpectedSizeField(UINT64 ByteCount) {
  static const std::pair<UINT64, const char *> UNITS[] = {
      {1ULL << 30, " G"}, {1ULL << 20, " M"}, {1ULL << 10, " K"}};
  std::string Text = std::to_string(ByteCount) + " B";
  for (auto [Unit, Letter] : UNITS) {
    if (ByteCount >= Unit) {
      // One decimal, cut: the remainder is below 2^30, so ten of it fit.
      Text = std::to_string(ByteCount / Unit) + "." +
             std::to_string(ByteCount % Unit * 10 / Unit) + Letter;
      break;
    }
  }
  // A space always leads; a text too long for the other 14 columns loses
  // its end.
  Text = Text.substr(0, FIELD_WIDTH - 1);
  return Widen(std::string(FIELD_WIDTH - Text.size(), ' ') + Text);
}

} // namespace sim
