// SPDX-License-Identifier: MIT
#include "simulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

// Each service table entry is a plain function that finds the one live Firmware through Current
// and forwards to its method of the same purpose. A method logs the call and works on Tree, with
// the statuses in Fail deciding what goes wrong. Blocks and Handles hold what the tool owns; a
// misuse they reveal is recorded as a breach and the run goes on, but a handle never given out
// aborts it. Handles point at their parent and at names inside Tree, so Tree must not change once
// a volume is open.
struct FileHandle {
  EFI_FILE_PROTOCOL Protocol{}; // first, so This is the handle
  int Directory = Volume::ROOT;
  const FileHandle *Parent = nullptr;   // null for the root
  const std::u16string *Name = nullptr; // in the tree; a path only when shown
  size_t Position = 0;
  bool Open = true;
  mutable std::string Shown;

  // Built on first use from the parents' paths and then kept; no path is empty, so an empty Shown
  // means not built yet. The root's path already ends in a slash, so one is added only below the
  // first level: "/" gives "/EFI", which gives "/EFI/BOOT".
  const std::string &Path() const {
    if (Shown.empty()) {
      Shown = Parent == nullptr
                  ? "/"
                  : Parent->Path() + (Parent->Parent ? "/" : "") + Ascii(*Name);
    }
    return Shown;
  }
};

namespace {

// Boot services carry no This: they reach the one live simulation here.
Firmware *Current = nullptr;

// The offset of the name, not sizeof the structure, which could also count a name unit and padding
// at the end.
constexpr UINTN RECORD_HEADER = __builtin_offsetof(EFI_FILE_INFO, FileName);

// What a new pool block holds: no 0 unit anywhere for a text read past its
// end, and the directory bit in whatever is taken for an Attribute.
constexpr UINT8 POOL_PATTERN = 0xB5;

// What a failed allocation leaves in Buffer: the standard calls it undefined,
// so a tool that uses or frees it walks into this.
VOID *const POISON = reinterpret_cast<VOID *>(0xDEADBEEF0000ULL);

// No status, a success and a warning all count as no failure.
bool Fails(const std::optional<EFI_STATUS> &Status) {
  return Status && EFI_ERROR(*Status);
}

template <typename Key>
std::optional<EFI_STATUS> Find(const std::map<Key, EFI_STATUS> &Table, const Key &K) {
  auto It = Table.find(K);
  if (It == Table.end()) {
    return std::nullopt;
  }
  return It->second;
}

// Used once a failing status has already been returned, so what is left to pass on is a success or
// a warning.
EFI_STATUS Result(const std::optional<EFI_STATUS> &Injected) {
  return Injected.value_or(EFI_SUCCESS);
}

// Places Bad, made from the record of Info and Name, in the Size bytes of
// Buffer; returns the size to report.
UINTN PlaceBadRecord(const BadRecord &Bad, const EFI_FILE_INFO &Info,
                     const std::u16string &Name, UINT8 *Buffer, UINTN Size) {
  // The record as far as its name goes, without the name's 0 unit but for
  // OVERSIZED_TERMINATED.
  bool Terminated = Bad.What == BadRecord::OVERSIZED_TERMINATED;
  // For the name ".x" and a fixed part of 80 bytes this is 84 bytes, or 86 with the 0 unit, which
  // the vector's zeroed tail supplies.
  std::vector<UINT8> Record(RECORD_HEADER + (Name.size() + Terminated) * sizeof(CHAR16));
  // The Size field inside the record still gives the length of the whole record; only the size
  // returned to the caller differs.
  std::memcpy(Record.data(), &Info, RECORD_HEADER);
  std::memcpy(Record.data() + RECORD_HEADER, Name.data(), Name.size() * sizeof(CHAR16));
  UINTN Reported = Bad.What == BadRecord::UNTERMINATED ? Record.size() : Bad.Size;
  // Three limits: what the record has, what is reported and what the buffer holds. OVERSIZED with
  // a Size of 2000 and an 84-byte record in a 1024-byte buffer writes 84 bytes and reports 2000.
  UINTN Written = std::min<UINTN>({Record.size(), Reported, Size});
  std::memcpy(Buffer, Record.data(), Written);
  // Filled anew on each call, since an earlier read may have left a longer record in the same
  // buffer.
  std::memset(Buffer + Written, POOL_PATTERN, Size - Written);
  if (Bad.What == BadRecord::UNTERMINATED && Written + sizeof(CHAR16) <= Size) {
    std::memset(Buffer + Written, 0, sizeof(CHAR16));
  }
  return Reported;
}

EFI_STATUS EFIAPI AllocatePoolEntry(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return Current->AllocatePool(Type, Size, Buffer);
}
EFI_STATUS EFIAPI FreePoolEntry(VOID *Buffer) {
  return Current->FreePool(Buffer);
}
EFI_STATUS EFIAPI LocateProtocolEntry(EFI_GUID *Protocol, VOID *Registration,
                                      VOID **Interface) {
  return Current->LocateProtocol(Protocol, Registration, Interface);
}
EFI_STATUS EFIAPI OpenVolumeEntry(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *,
                                  EFI_FILE_PROTOCOL **Root) {
  return Current->OpenVolume(Root);
}
EFI_STATUS EFIAPI OpenEntry(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New,
                            CHAR16 *Name, UINT64 Mode, UINT64 Attributes) {
  return Current->Open(Current->Handle(This), New, Name, Mode, Attributes);
}
EFI_STATUS EFIAPI CloseEntry(EFI_FILE_PROTOCOL *This) {
  return Current->Close(Current->Handle(This));
}
EFI_STATUS EFIAPI ReadEntry(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  return Current->Read(Current->Handle(This), Size, Buffer);
}
EFI_STATUS EFIAPI SetPositionEntry(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  return Current->SetPosition(Current->Handle(This), Position);
}
EFI_STATUS EFIAPI OutputStringEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *Text) {
  return Current->OutputString(Text);
}
// Unlike a real reset this returns to the caller, so a test can go on and look at what was
// recorded.
VOID EFIAPI ResetSystemEntry(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize,
                             VOID *Data) {
  Current->ResetSystem({Type, Status, DataSize, Data});
}

} // namespace

// Attribute goes to the entry in Parent alone; the two dot entries have just the directory bit.
// Directories are passed by index because adding one can move the others in memory.
int Volume::AddDirectory(int Parent, const std::u16string &Name, UINT64 Attribute) {
  int Child = AddEmptyDirectory();
  AddEntry(Child, {u".", DIRECTORY_SIZE, EFI_FILE_DIRECTORY, Child});
  AddEntry(Child, {u"..", DIRECTORY_SIZE, EFI_FILE_DIRECTORY, Parent});
  AddEntry(Parent, {Name, DIRECTORY_SIZE, Attribute, Child});
  return Child;
}

// NO_DIRECTORY is what makes Open refuse the entry, whatever Attribute says.
void Volume::AddFile(int Parent, const std::u16string &Name, UINT64 FileSize,
                     UINT64 Attribute) {
  AddEntry(Parent, {Name, FileSize, Attribute, NO_DIRECTORY});
}

// The file system is not in the system table: a tool gets it from LocateProtocol.
Firmware::Firmware() {
  if (Current != nullptr) {
    std::fprintf(stderr, "sim: one simulated firmware at a time\n");
    std::abort();
  }
  Current = this;
  Boot.AllocatePool = AllocatePoolEntry;
  Boot.FreePool = FreePoolEntry;
  Boot.LocateProtocol = LocateProtocolEntry;
  Runtime.ResetSystem = ResetSystemEntry;
  ConOut.OutputString = OutputStringEntry;
  FileSystem.OpenVolume = OpenVolumeEntry;
  Table.ConOut = &ConOut;
  Table.BootServices = &Boot;
  Table.RuntimeServices = &Runtime;
}

// Releases leftover blocks without recording a breach, so Finish() has to be called before this to
// report them. Clearing Current lets the next simulation be built.
Firmware::~Firmware() {
  for (auto &[Start, Size] : Blocks) {
    std::free(const_cast<UINT8 *>(Start));
  }
  Current = nullptr;
}

void Firmware::Log(const std::string &Call, const FileHandle *H,
                   const std::u16string &More) {
  // Counted before the check of KeepCalls, so the total holds when no lines are kept.
  CallTotal++;
  // Leaving here also spares building the handle's path, which is long in a deep walk.
  if (!KeepCalls) {
    return;
  }
  std::string Line = Call;
  if (H != nullptr) {
    Line += " " + H->Path();
  }
  if (!More.empty()) {
    Line += " " + Ascii(More);
  }
  CallLog.push_back(std::move(Line));
}

std::vector<std::string> Firmware::Calls() const {
  std::vector<std::string> Others;
  for (const std::string &Call : CallLog) {
    // rfind from position 0 can match only at the start, so this is a test for a prefix.
    if (Call.rfind("OutputString", 0) != 0) {
      Others.push_back(Call);
    }
  }
  return Others;
}

std::u16string Firmware::Screen() const {
  std::u16string All;
  for (const std::u16string &Text : Texts) {
    All += Text;
  }
  return All;
}

// Only reports: nothing is freed or closed, and a second call would record the same breaches
// again.
void Firmware::Finish() {
  for (auto &[Start, Size] : Blocks) {
    Breach("pool block of " + std::to_string(Size) + " bytes never freed");
  }
  for (auto &H : Handles) {
    if (H->Open) {
      Breach("handle " + H->Path() + " never closed");
    }
  }
}

EFI_STATUS Firmware::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  Log("AllocatePool " + std::to_string(Type) + " " + std::to_string(Size));
  // Failed calls take a number too, so the keys of Fail.AllocatePool and Fail.NullBlock count
  // every call. Where both name the same call, a failing status wins.
  int Call = Allocations++;
  std::optional<EFI_STATUS> Injected = Find(Fail.AllocatePool, Call);
  if (Fails(Injected)) {
    *Buffer = POISON;
    return *Injected;
  }
  if (Fail.NullBlock.count(Call) != 0) {
    *Buffer = nullptr;
    return Result(Injected);
  }
  // malloc(0) may return null, which would look like a failed allocation, so an empty block still
  // gets one byte.
  auto *Block = static_cast<UINT8 *>(std::malloc(Size == 0 ? 1 : Size));
  std::memset(Block, POOL_PATTERN, Size);
  Blocks[Block] = Size;
  MostBlocks = std::max(MostBlocks, Blocks.size());
  *Buffer = Block;
  return Result(Injected);
}

EFI_STATUS Firmware::FreePool(VOID *Buffer) {
  Log("FreePool");
  // Only the exact start of a live block is found; null, POISON and a pointer into the middle of a
  // block are breaches.
  auto It = Blocks.find(static_cast<const UINT8 *>(Buffer));
  if (It == Blocks.end()) {
    Breach("FreePool of a pointer that is no live block");
    return EFI_INVALID_PARAMETER;
  }
  std::free(const_cast<UINT8 *>(It->first));
  Blocks.erase(It);
  // The block is gone by now, even if the injected status is a failure.
  return Fail.FreePool.value_or(EFI_SUCCESS);
}

EFI_STATUS Firmware::LocateProtocol(EFI_GUID *Protocol, VOID *Registration,
                                    VOID **Interface) {
  Log("LocateProtocol");
  if (Fails(Fail.LocateProtocol)) {
    return *Fail.LocateProtocol;
  }
  const EFI_GUID &Wanted = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  // The GUID is compared by content, so the tool may pass its own copy.
  if (std::memcmp(Protocol, &Wanted, sizeof Wanted) != 0 || Registration != nullptr) {
    return EFI_NOT_FOUND;
  }
  *Interface = &FileSystem;
  return Result(Fail.LocateProtocol);
}

EFI_STATUS Firmware::OpenVolume(EFI_FILE_PROTOCOL **Root) {
  Log("OpenVolume");
  if (Fails(Fail.OpenVolume)) {
    return *Fail.OpenVolume;
  }
  *Root = &NewHandle(Volume::ROOT, nullptr, nullptr)->Protocol;
  return Result(Fail.OpenVolume);
}

// Each handle is allocated by itself, so its address stays valid when the vector grows; the tool's
// protocol pointers and the Parent links rely on that. Closed handles are kept, so that a later
// call on one can be recognised and named.
FileHandle *Firmware::NewHandle(int Directory, const FileHandle *Parent,
                                const std::u16string *Name) {
  Handles.push_back(std::make_unique<FileHandle>());
  FileHandle *H = Handles.back().get();
  H->Directory = Directory;
  H->Parent = Parent;
  H->Name = Name;
  HandleOf[&H->Protocol] = H;
  H->Protocol.Revision = 0x00010000;
  H->Protocol.Open = OpenEntry;
  H->Protocol.Close = CloseEntry;
  H->Protocol.Read = ReadEntry;
  H->Protocol.SetPosition = SetPositionEntry;
  MostHandles = std::max(MostHandles, ++OpenHandles);
  return H;
}

// Looks the pointer up by address without reading through it. A closed handle is still returned
// after its breach is recorded, and the service then carries on with it.
FileHandle *Firmware::Handle(EFI_FILE_PROTOCOL *This) {
  auto It = HandleOf.find(This);
  if (It != HandleOf.end()) {
    if (!It->second->Open) {
      Breach("call on closed handle " + It->second->Path());
    }
    return It->second;
  }
  std::fprintf(stderr, "sim: call on a handle the firmware never gave out\n");
  std::abort();
}

EFI_STATUS Firmware::Open(FileHandle *H, EFI_FILE_PROTOCOL **New, CHAR16 *Name,
                          UINT64 Mode, UINT64 Attributes) {
  std::u16string Wanted(Name);
  Log("Open", H, Wanted);
  // Counts every attempt, those that fail included.
  OpenTotal++;
  if (Mode != EFI_FILE_MODE_READ || Attributes != 0) {
    Breach("Open of " + Ascii(Wanted) + " not read-only");
  }
  // Checked before the tree is searched, so an injected failure applies even to a name that does
  // not exist.
  if (std::optional<EFI_STATUS> Injected = Find(Fail.Open, Wanted); Fails(Injected)) {
    return *Injected;
  }
  // The first entry of that exact name decides. With two entries named ".x", opening either
  // reaches the first one's directory. Name is matched whole, never split at separators.
  for (const Entry &E : Tree.Directories[H->Directory]) {
    if (E.Name != Wanted) {
      continue;
    }
    if (E.Directory == NO_DIRECTORY) {
      return EFI_ACCESS_DENIED; // a plain file: nothing the tools may open
    }
    *New = &NewHandle(E.Directory, H, &E.Name)->Protocol;
    return Result(Find(Fail.Open, Wanted));
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Firmware::Close(FileHandle *H) {
  Log("Close", H);
  if (!H->Open) {
    return EFI_SUCCESS; // the breach is already recorded
  }
  H->Open = false;
  OpenHandles--;
  // This handle is already taken off the count, so a non-zero count means others are still open.
  if (H->Parent == nullptr && OpenHandles != 0) {
    Breach("root closed while " + std::to_string(OpenHandles) + " handles are open");
  }
  return Fail.Close.value_or(EFI_SUCCESS);
}

bool Firmware::LiveRange(const VOID *Start, UINTN Size) const {
  auto *Byte = static_cast<const UINT8 *>(Start);
  // upper_bound gives the first block that starts after Byte, so the one before it is the nearest
  // that starts at or below Byte; if there is none, no block can hold it.
  auto It = Blocks.upper_bound(Byte);
  if (It == Blocks.begin()) {
    return false;
  }
  --It;
  return Byte >= It->first && Size <= It->second - static_cast<UINTN>(Byte - It->first);
}

EFI_STATUS Firmware::Read(FileHandle *H, UINTN *Size, VOID *Buffer) {
  Log("Read", H);
  // The whole size offered must be live, not just the part the record will fill.
  if (!LiveRange(Buffer, *Size)) {
    Breach("Read into " + std::to_string(*Size) + " bytes that are no live block");
    return EFI_INVALID_PARAMETER;
  }
  Place Here{H->Directory, H->Position};
  std::optional<EFI_STATUS> Injected = Find(Fail.Read, Here);
  // Position stays put on a failure, so reading again meets the same fault.
  if (Fails(Injected)) {
    return *Injected;
  }
  const std::vector<Entry> &Entries = Tree.Directories[H->Directory];
  // Size 0 marks the end of the directory. Position does not move, so further reads report the end
  // again until a rewind.
  if (H->Position >= Entries.size()) {
    *Size = 0;
    return Result(Injected);
  }
  const Entry &E = Entries[H->Position];
  // For ".x" and a fixed part of 80 bytes: 80 + 3 * 2 = 86.
  UINTN Record = RECORD_HEADER + (E.Name.size() + 1) * sizeof(CHAR16);
  EFI_FILE_INFO Info{};
  Info.Size = Record;
  Info.FileSize = E.FileSize;
  Info.PhysicalSize = E.FileSize;
  Info.Attribute = E.Attribute;
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  // Comes before the size check, because a bad record may report more than the buffer holds and
  // still succeed.
  if (auto Bad = Fail.Record.find(Here); Bad != Fail.Record.end()) {
    *Size = PlaceBadRecord(Bad->second, Info, E.Name, Bytes, *Size);
  } else if (Record > *Size) {
    *Size = Record;
    // The needed size is reported and the entry not consumed, so a larger buffer gets the same
    // one. With 80 fixed bytes, a 1024-byte buffer takes names of up to 471 units: 80 + 472 * 2 =
    // 1024.
    return EFI_BUFFER_TOO_SMALL;
  } else {
    std::memcpy(Bytes, &Info, RECORD_HEADER);
    // The length covers one unit past the name, the 0 unit that c_str() guarantees.
    std::memcpy(Bytes + RECORD_HEADER, E.Name.c_str(), Record - RECORD_HEADER);
    *Size = Record;
  }
  // A bad record is consumed like a whole one, so the next read moves on.
  H->Position++;
  return Result(Injected);
}

EFI_STATUS Firmware::SetPosition(FileHandle *H, UINT64 Position) {
  Log("SetPosition", H, Position == 0 ? u"0" : u"elsewhere");
  if (Fails(Fail.SetPosition)) {
    return *Fail.SetPosition;
  }
  // A directory can only be rewound.
  if (Position != 0) {
    return EFI_UNSUPPORTED;
  }
  H->Position = 0;
  return Result(Fail.SetPosition);
}

// Does not go through Log, which keeps console calls out of CallCount(). The text is kept even
// when a failure is returned.
EFI_STATUS Firmware::OutputString(CHAR16 *Text) {
  Texts.emplace_back(Text);
  if (KeepCalls) {
    CallLog.push_back("OutputString " + Ascii(Texts.back()));
  }
  return Fail.OutputString.value_or(EFI_SUCCESS);
}

void Firmware::ResetSystem(const ResetCall &Call) {
  Log("ResetSystem " + std::to_string(Call.Type));
  // Data is kept as the bare pointer, so what it points to must still exist when a test reads it.
  ResetLog.push_back(Call);
}

std::string Ascii(const std::u16string &Text) {
  std::string Out;
  for (char16_t Unit : Text) {
    if ((Unit >= 0x20 && Unit < 0x7F) || Unit == u'\r' || Unit == u'\n') {
      Out += static_cast<char>(Unit);
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\u%04X", static_cast<unsigned>(Unit));
      Out += Escape;
    }
  }
  return Out;
}

} // namespace sim
