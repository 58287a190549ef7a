// SPDX-License-Identifier: MIT
// dirlist's entry point: the report of the first volume's root directory,
// and the walk that sums every file beneath each directory.
#include "dirlist.h"

EFI_SYSTEM_TABLE *gSystemTable;
EFI_BOOT_SERVICES *gBootServices;

static constexpr char HEADER_LINE[] =
    "Name                                       Size\r\n";
static constexpr char RULE_LINE[] =
    "--------------------------------------------------------------\r\n";
static constexpr char DIRECTORY_MARKER[] = "          <dir>\r\n";
static const char LINE_END[] = "\r\n";

// The columns a fixed line fills before its line end.
static constexpr UINTN Columns(const char *Line) {
  UINTN Count = 0;
  while (Line[Count] != '\r') {
    Count++;
  }
  return Count;
}

// The fixed lines fit the columns the entry lines fill: "<dir>" ends where
// the size texts end, "Size" heads the size field, and the rule spans an
// entry line whose name fits its column.
constexpr UINTN NAME_COLUMNS = NAME_COLUMN_WIDTH;
constexpr UINTN ENTRY_LINE_COLUMNS = NAME_COLUMNS + SIZE_FIELD_WIDTH;
static_assert(Columns(DIRECTORY_MARKER) == SIZE_FIELD_WIDTH);
static_assert(Columns(HEADER_LINE) - Columns("Size\r") >= NAME_COLUMNS &&
              Columns(HEADER_LINE) <= ENTRY_LINE_COLUMNS);
static_assert(Columns(RULE_LINE) >= ENTRY_LINE_COLUMNS);

static const CHAR16 DOT[] = u".";
static const CHAR16 DOT_DOT[] = u"..";

INT32 CompareUcs2(const CHAR16 *A, const CHAR16 *B) {
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  return static_cast<INT32>(*A) - static_cast<INT32>(*B);
}

static bool IsDotEntry(const CHAR16 *Name) {
  return CompareUcs2(Name, DOT) == 0 || CompareUcs2(Name, DOT_DOT) == 0;
}

// Sum plus Size, stopping at 2^64 - 1: sparse files can add up past what 64
// bits hold, and a total that wrapped would show less than the volume holds.
static UINT64 AddSize(UINT64 Sum, UINT64 Size) {
  UINT64 Result;
  return __builtin_add_overflow(Sum, Size, &Result) ? ~static_cast<UINT64>(0) : Result;
}

// On success *Entry is the block; on failure it is null and the status says
// why. A null block with a success status counts as a failure too.
static EFI_STATUS AllocateEntryBuffer(EFI_FILE_INFO **Entry) {
  VOID *Block = nullptr;
  EFI_STATUS Status =
      gBootServices->AllocatePool(EfiLoaderData, ENTRY_BUFFER_SIZE, &Block);
  if (EFI_ERROR(Status)) {
    Block = nullptr; // undefined after a failure: not ours to use or free
  } else if (Block == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  *Entry = static_cast<EFI_FILE_INFO *>(Block);
  return Status;
}

constexpr UINTN FILE_NAME_OFFSET = __builtin_offsetof(EFI_FILE_INFO, FileName);

// Whether the Size bytes a Read placed in Entry are one whole record: the
// fixed part, then a name whose 0 unit lies inside the record and the
// buffer. A driver that reports success with less is not believed: the name
// of such a record runs past the entry buffer.
static bool IsWholeRecord(const EFI_FILE_INFO *Entry, UINTN Size) {
  if (Size < FILE_NAME_OFFSET + sizeof(CHAR16) || Size > ENTRY_BUFFER_SIZE) {
    return false;
  }
  const CHAR16 *Name = Entry->FileName;
  for (UINTN Unit = 0; Unit < (Size - FILE_NAME_OFFSET) / sizeof(CHAR16); Unit++) {
    if (Name[Unit] == 0) {
      return true;
    }
  }
  return false;
}

// True with a whole record in Entry. False at the end of the directory (a
// size of 0), with *Status success, and when the read fails: *Status is then
// the failing Read's status, or EFI_VOLUME_CORRUPTED for a record that is not
// whole.
static bool ReadEntry(EFI_FILE_PROTOCOL *Directory, EFI_FILE_INFO *Entry,
                      EFI_STATUS *Status) {
  UINTN Size = ENTRY_BUFFER_SIZE;
  *Status = Directory->Read(Directory, &Size, Entry);
  if (EFI_ERROR(*Status)) {
    return false;
  }
  *Status = EFI_SUCCESS; // a warning counts as success
  if (Size == 0) {
    return false;
  }
  if (!IsWholeRecord(Entry, Size)) {
    *Status = EFI_VOLUME_CORRUPTED;
    return false;
  }
  return true;
}

// The files beneath Name, a subdirectory of Parent at level Depth below the
// root; 0 if it lies past the depth bound, the walk may open no more, or it
// does not open.
static UINT64 SubdirectoryTotalSize(EFI_FILE_PROTOCOL *Parent, CHAR16 *Name, UINT32 Depth,
                                    Walk *Walk) {
  if (Depth > MAX_WALK_DEPTH || Walk->OpensLeft == 0) {
    return 0;
  }
  Walk->OpensLeft--;
  EFI_FILE_PROTOCOL *Subdirectory;
  if (EFI_ERROR(Parent->Open(Parent, &Subdirectory, Name, EFI_FILE_MODE_READ, 0))) {
    return 0;
  }
  UINT64 Sum = DirectoryTotalSize(Subdirectory, Depth, Walk);
  Subdirectory->Close(Subdirectory);
  return Sum;
}

// One root entry's line. A directory's line is complete before its subtree
// is walked.
static void PrintEntryLine(const EFI_FILE_INFO *Entry) {
  PrintPadded(Entry->FileName, NAME_COLUMN_WIDTH);
  if (Entry->Attribute & EFI_FILE_DIRECTORY) {
    PrintText(DIRECTORY_MARKER);
    return;
  }
  PrintSizeField(Entry->FileSize);
  PrintText(LINE_END);
}

// Reads Directory, Depth levels below the root, from its start to its end
// into Entry: the sum of every file beneath it. At the root each entry's
// line is printed, and the entry counted, as it is read. *Status ends as
// success, or as why a read failed.
static UINT64 SumEntries(EFI_FILE_PROTOCOL *Directory, EFI_FILE_INFO *Entry, UINT32 Depth,
                         Walk *Walk, EFI_STATUS *Status) {
  UINT64 Sum = 0;
  Directory->SetPosition(Directory, 0);
  while (ReadEntry(Directory, Entry, Status)) {
    if (IsDotEntry(Entry->FileName)) {
      continue;
    }
    if (Depth == 0) {
      PrintEntryLine(Entry);
      Walk->EntryCount++;
    }
    UINT64 Size = Entry->FileSize;
    if (Entry->Attribute & EFI_FILE_DIRECTORY) {
      Size = SubdirectoryTotalSize(Directory, Entry->FileName, Depth + 1, Walk);
    }
    Sum = AddSize(Sum, Size);
  }
  return Sum;
}

// Directory lies Depth levels below the root and stays open for the caller.
UINT64 DirectoryTotalSize(EFI_FILE_PROTOCOL *Directory, UINT32 Depth, Walk *Walk) {
  EFI_FILE_INFO *Entry;
  if (EFI_ERROR(AllocateEntryBuffer(&Entry))) {
    return 0;
  }
  EFI_STATUS Ignored; // a failed read below the root only ends this sum
  UINT64 Sum = SumEntries(Directory, Entry, Depth, Walk, &Ignored);
  gBootServices->FreePool(Entry);
  return Sum;
}

// Not inlined: inside ListRoot it costs the x86 images a 512-byte step of
// code.
__attribute__((noinline)) static void PrintTotals(INT32 EntryCount, UINT64 TotalSize) {
  PrintText(RULE_LINE);
  PrintText("Total files: ");
  PrintDecimal(static_cast<UINT64>(static_cast<INT64>(EntryCount)));
  PrintText("\r\nTotal size : ");
  PrintSizeField(TotalSize);
  PrintText(LINE_END);
}

// Lists the root and prints the totals. Without an entry buffer nothing is
// read, and the allocation's status is returned: no listing took place. A
// read of the root that fails ends the listing, and its status is returned:
// an unreadable volume is not an empty one.
static EFI_STATUS ListRoot(EFI_FILE_PROTOCOL *Root) {
  EFI_FILE_INFO *Entry;
  EFI_STATUS Status = AllocateEntryBuffer(&Entry);
  Walk Walk = {MAX_WALK_OPENS, 0};
  UINT64 TotalSize = 0;
  if (Entry != nullptr) {
    TotalSize = SumEntries(Root, Entry, 0, &Walk, &Status);
  }
  PrintTotals(Walk.EntryCount, TotalSize);
  if (Entry != nullptr) {
    gBootServices->FreePool(Entry);
  }
  return Status;
}

extern "C" EFI_STATUS EFIAPI ListingMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  gSystemTable = SystemTable;
  gBootServices = SystemTable->BootServices;
  PrintText(HEADER_LINE);
  PrintText(RULE_LINE);

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem;
  // LocateProtocol only reads the GUID; the standard's prototype lacks const.
  EFI_STATUS Status = gBootServices->LocateProtocol(
      const_cast<EFI_GUID *>(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), nullptr,
      reinterpret_cast<VOID **>(&FileSystem));
  if (EFI_ERROR(Status)) {
    PrintText("Error: Cannot locate SimpleFileSystem\r\n");
    return Status;
  }
  EFI_FILE_PROTOCOL *Root;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    PrintText("Error: Cannot open root volume\r\n");
    return Status;
  }
  Status = ListRoot(Root);
  Root->Close(Root);
  return Status;
}
