// Runs dirlist against a simulated firmware built from the fuzz input: the
// tree's shape (loops and cross-links too), names, sizes, attributes, and a
// status for each firmware call. On every input it checks ownership, the
// report's structure, the entry count and the total against a model.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dirlist.h"
#include "firmware.h"

namespace {

constexpr int MAX_DIRECTORIES = 8;
constexpr int MAX_ENTRIES = 8;
constexpr size_t LONGEST_NAME = 600; // units; the record holds 471 at most
constexpr int MAX_FAULTS = 8;
constexpr UINTN RECORD_HEADER = __builtin_offsetof(EFI_FILE_INFO, FileName);

[[noreturn]] void Die(const std::string &What) {
  std::fprintf(stderr, "listing fuzzer: %s\n", What.c_str());
  std::abort();
}

EFI_STATUS Status(FuzzedDataProvider &In) {
  UINT8 Choice = In.ConsumeIntegral<UINT8>();
  if (Choice < 160) {
    return EFI_ERROR_BIT | (Choice % 32);
  }
  if (Choice < 240) {
    return Choice % 5; // success or a warning
  }
  return In.ConsumeIntegral<UINT64>();
}

std::u16string Name(FuzzedDataProvider &In) {
  static const char16_t *const COMMON[] = {u".", u"..", u"...", u".x", u"..x", u""};
  UINT8 Choice = In.ConsumeIntegral<UINT8>();
  if (Choice < 6 * 16) {
    return COMMON[Choice % 6];
  }
  size_t Length = Choice < 200 ? In.ConsumeIntegralInRange<size_t>(0, 12)
                               : In.ConsumeIntegralInRange<size_t>(0, LONGEST_NAME);
  char16_t Unit = In.ConsumeIntegralInRange<char16_t>(1, 0xFFFF);
  std::u16string Text(Length, Unit);
  for (char16_t &U : Text) {
    if (In.ConsumeBool()) {
      break; // the rest repeats the last unit: long names stay cheap
    }
    U = In.ConsumeIntegralInRange<char16_t>(1, 0xFFFF);
  }
  return Text;
}

void BuildTree(FuzzedDataProvider &In, sim::Volume &Tree) {
  int Count = In.ConsumeIntegralInRange(1, MAX_DIRECTORIES);
  while (static_cast<int>(Tree.Directories.size()) < Count) {
    Tree.AddEmptyDirectory();
  }
  for (int D = 0; D < Count; D++) {
    int Entries = In.ConsumeIntegralInRange(0, MAX_ENTRIES);
    for (int E = 0; E < Entries; E++) {
      sim::Entry Item;
      Item.Name = Name(In);
      UINT8 Kind = In.ConsumeIntegral<UINT8>();
      Item.Attribute = (Kind & 1) ? In.ConsumeIntegral<UINT64>() : EFI_FILE_ARCHIVE;
      Item.Attribute = (Kind & 2) ? Item.Attribute | EFI_FILE_DIRECTORY
                                  : Item.Attribute & ~EFI_FILE_DIRECTORY;
      if (Kind & 4) {
        Item.Directory = In.ConsumeIntegralInRange(0, Count - 1);
      }
      Item.FileSize = (Kind & 8) ? In.ConsumeIntegral<UINT64>()
                                 : In.ConsumeIntegralInRange<UINT64>(0, 5000);
      Tree.AddEntry(D, Item);
    }
  }
}

void BuildFaults(FuzzedDataProvider &In, const sim::Volume &Tree, sim::Faults &Fail) {
  int Count = In.ConsumeIntegralInRange(0, MAX_FAULTS);
  int Directories = static_cast<int>(Tree.Directories.size());
  for (int F = 0; F < Count; F++) {
    switch (In.ConsumeIntegralInRange(0, 9)) {
    case 0:
      Fail.LocateProtocol = Status(In);
      break;
    case 1:
      Fail.OpenVolume = Status(In);
      break;
    case 2:
      Fail.AllocatePool[In.ConsumeIntegralInRange(0, 15)] = Status(In);
      break;
    case 3:
      Fail.AllocateNullBlock = In.ConsumeIntegral<UINT8>() > 224;
      break;
    case 4: {
      int D = In.ConsumeIntegralInRange(0, Directories - 1);
      Fail.Read[{D, In.ConsumeIntegralInRange<size_t>(0, MAX_ENTRIES)}] = Status(In);
      break;
    }
    case 5: {
      const auto &Entries =
          Tree.Directories[In.ConsumeIntegralInRange(0, Directories - 1)];
      if (!Entries.empty()) {
        size_t E = In.ConsumeIntegralInRange<size_t>(0, Entries.size() - 1);
        Fail.Open[Entries[E].Name] = Status(In);
      }
      break;
    }
    case 6:
      Fail.SetPosition = Status(In);
      break;
    case 7:
      Fail.Close = Status(In);
      break;
    case 8:
      Fail.FreePool = Status(In);
      break;
    default:
      Fail.OutputString = Status(In);
      break;
    }
  }
}

// What the tool must do with this firmware, worked out from the model alone.
class Model {
public:
  Model(const sim::Volume &Tree, const sim::Faults &Fail) : Tree(Tree), Fail(Fail) {}

  enum Outcome { NO_FILE_SYSTEM, NO_ROOT, LISTED };
  Outcome Result = LISTED;
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<const sim::Entry *> Listed;
  UINT64 Total = 0;

  void Run() {
    if (Failed(Fail.LocateProtocol)) {
      Result = NO_FILE_SYSTEM;
      Status = *Fail.LocateProtocol;
    } else if (Failed(Fail.OpenVolume)) {
      Result = NO_ROOT;
      Status = *Fail.OpenVolume;
    } else if (!Allocate()) {
      Status = AllocationStatus;
    } else {
      Walk(sim::Volume::ROOT, 0, &Listed);
    }
  }

private:
  static bool Failed(const std::optional<EFI_STATUS> &S) { return S && EFI_ERROR(*S); }

  bool Allocate() {
    auto It = Fail.AllocatePool.find(Allocations++);
    if (It != Fail.AllocatePool.end() && EFI_ERROR(It->second)) {
      AllocationStatus = It->second;
      return false;
    }
    AllocationStatus = EFI_OUT_OF_RESOURCES;
    return !Fail.AllocateNullBlock;
  }

  // Sums directory D, Depth levels below the root; at the root, also
  // collects the entries listed and keeps the total there.
  UINT64 Walk(int D, UINT32 Depth, std::vector<const sim::Entry *> *Shown) {
    const std::vector<sim::Entry> &Entries = Tree.Directories[D];
    UINT64 Sum = 0;
    for (size_t Position = 0; Position < Entries.size(); Position++) {
      auto Injected = Fail.Read.find({D, Position});
      const sim::Entry &E = Entries[Position];
      if ((Injected != Fail.Read.end() && EFI_ERROR(Injected->second)) ||
          RECORD_HEADER + sizeof(CHAR16) * (E.Name.size() + 1) > ENTRY_BUFFER_SIZE) {
        break;
      }
      if (E.Name == u"." || E.Name == u"..") {
        continue;
      }
      if (Shown) {
        Shown->push_back(&E);
      }
      Sum += (E.Attribute & EFI_FILE_DIRECTORY) ? Subdirectory(D, E.Name, Depth + 1)
                                                : E.FileSize;
    }
    if (Shown) {
      Total = Sum;
    }
    return Sum;
  }

  UINT64 Subdirectory(int Parent, const std::u16string &Name, UINT32 Depth) {
    if (Depth > MAX_WALK_DEPTH || OpensLeft == 0) {
      return 0;
    }
    OpensLeft--;
    auto Injected = Fail.Open.find(Name);
    if (Injected != Fail.Open.end() && EFI_ERROR(Injected->second)) {
      return 0;
    }
    // Open reaches the first entry of that name, as the simulation does.
    for (const sim::Entry &E : Tree.Directories[Parent]) {
      if (E.Name == Name) {
        if (E.Directory == sim::NO_DIRECTORY || !Allocate()) {
          return 0;
        }
        return Walk(E.Directory, Depth, nullptr);
      }
    }
    return 0;
  }

  const sim::Volume &Tree;
  const sim::Faults &Fail;
  int Allocations = 0;
  EFI_STATUS AllocationStatus = EFI_SUCCESS;
  UINT32 OpensLeft = MAX_WALK_OPENS;
};

// Reads the console calls in order against what they must be.
class Console {
public:
  Console(const std::vector<std::u16string> &Calls, size_t Count)
      : Calls(Calls), Count(Count) {}

  void Expect(const std::u16string &Text, const char *What) {
    if (At >= Count || Calls[At] != Text) {
      Die(std::string("console call ") + std::to_string(At) + ": not the " + What +
          (At < Count ? ", but " + sim::Ascii(Calls[At]) : ", but nothing"));
    }
    At++;
  }
  void ExpectEnd() {
    if (At != Count) {
      Die("console calls after the report: " + sim::Ascii(Calls[At]));
    }
  }

private:
  const std::vector<std::u16string> &Calls;
  size_t Count, At = 0;
};

std::u16string Widen(const char *Text) {
  std::string Narrow(Text);
  return std::u16string(Narrow.begin(), Narrow.end());
}

// The size field the output routines give for Count, appended to the console.
std::u16string Field(const sim::Firmware &Fw, UINT64 Count) {
  PrintSizeField(Count);
  return Fw.Output().back();
}

void CheckReport(const sim::Firmware &Fw, size_t Calls, const Model &M) {
  const std::u16string RULE =
      Widen("--------------------------------------------------------------\r\n");
  Console Screen(Fw.Output(), Calls);
  Screen.Expect(Widen("Name                                       Size\r\n"), "header");
  Screen.Expect(RULE, "rule");
  if (M.Result == Model::NO_FILE_SYSTEM) {
    Screen.Expect(u"Error: Cannot locate SimpleFileSystem\r\n", "first error line");
  } else if (M.Result == Model::NO_ROOT) {
    Screen.Expect(u"Error: Cannot open root volume\r\n", "second error line");
  } else {
    for (const sim::Entry *E : M.Listed) {
      Screen.Expect(E->Name, "entry name");
      for (size_t Column = E->Name.size(); Column < 40; Column++) {
        Screen.Expect(u" ", "column space");
      }
      if (E->Attribute & EFI_FILE_DIRECTORY) {
        Screen.Expect(u"          <dir>\r\n", "directory marker");
      } else {
        Screen.Expect(Field(Fw, E->FileSize), "file size");
        Screen.Expect(u"\r\n", "line end");
      }
    }
    Screen.Expect(RULE, "closing rule");
    Screen.Expect(u"Total files: ", "count label");
    Screen.Expect(Widen(std::to_string(M.Listed.size()).c_str()), "entry count");
    Screen.Expect(u"\r\nTotal size : ", "size label");
    Screen.Expect(Field(Fw, M.Total), "total size");
    Screen.Expect(u"\r\n", "last line end");
  }
  Screen.ExpectEnd();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  sim::Firmware Fw;
  Fw.KeepCalls = false;
  BuildTree(In, Fw.Tree);
  BuildFaults(In, Fw.Tree, Fw.Fail);

  EFI_STATUS Status = ListingMain(nullptr, Fw.SystemTable());
  size_t Calls = Fw.Output().size();
  Fw.Finish();
  for (const std::string &Breach : Fw.Breaches()) {
    Die("ownership: " + Breach);
  }

  Model M(Fw.Tree, Fw.Fail);
  M.Run();
  if (Status != M.Status) {
    Die("status " + std::to_string(Status) + ", not " + std::to_string(M.Status));
  }
  CheckReport(Fw, Calls, M);
  return 0;
}
