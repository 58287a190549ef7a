// SPDX-License-Identifier: MIT
// A simulated UEFI firmware for running the tools on the host: a system
// table, the boot and runtime services the tools call, a console that keeps
// every text, and a Simple File System over an in-memory tree.
//
// It is less kind than real firmware, never kinder: directories carry a
// size of their own, pool blocks come filled with a non-zero pattern, and a
// driver's bugs can be injected, such as records that are not whole.
//
// It checks ownership while it runs. Every breach (a block freed twice or
// never, a handle closed twice or never, the root closed before the others,
// a call on a closed handle, a Read into memory that is not a live block)
// is recorded in Breaches(); Finish() adds what is still held at the end.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "efi.h"

namespace sim {

// The FileSize of a directory entry, "." and ".." included: what a FAT
// driver reports for a directory of one 4 KiB cluster. Never part of a total.
constexpr UINT64 DIRECTORY_SIZE = 4096;

// One directory entry as Read reports it. Directory is what Open reaches
// through it: a directory index, or NO_DIRECTORY for a file.
constexpr int NO_DIRECTORY = -1;

struct Entry {
  std::u16string Name;
  UINT64 FileSize = 0;
  UINT64 Attribute = 0;
  int Directory = NO_DIRECTORY;
};

// Directories by index; 0 is the root.
class Volume {
public:
  static constexpr int ROOT = 0;

  Volume() : Directories(1) {}
  // A subdirectory with the "." and ".." entries a FAT directory starts with,
  // each of DIRECTORY_SIZE.
  int AddDirectory(int Parent, const std::u16string &Name,
                   UINT64 Attribute = EFI_FILE_DIRECTORY);
  void AddFile(int Parent, const std::u16string &Name, UINT64 FileSize,
               UINT64 Attribute = EFI_FILE_ARCHIVE);
  // Any entry at all, such as a directory entry that leads back up.
  void AddEntry(int Parent, Entry E) { Directories[Parent].push_back(std::move(E)); }
  int AddEmptyDirectory() {
    Directories.emplace_back();
    return static_cast<int>(Directories.size()) - 1;
  }

  std::vector<std::vector<Entry>> Directories;
};

// A record that is not a whole EFI_FILE_INFO, from a driver that reports
// success all the same. What lies past the reported size, up to the end of
// the buffer, is the pool's non-zero pattern.
struct BadRecord {
  enum Kind {
    SHORT,                // only the first Size bytes (1 to 81) of the record
    OVERSIZED,            // the record with no 0 unit after its name, and a Size
                          // above the buffer's
    UNTERMINATED,         // the name without its 0 unit, the record ending with the
                          // name; a stray 0 unit just after it, inside the buffer
    OVERSIZED_TERMINATED, // the whole record, its 0 unit too, as far as the
                          // buffer holds it, and a Size above the buffer's
  };
  Kind What;
  UINTN Size = 0; // SHORT and both OVERSIZED: the size reported
};

using Place = std::pair<int, size_t>; // a directory and a position in it

// A status for a call: a failure makes the call do nothing; a success or a
// warning lets it do its work and then return that status.
struct Faults {
  std::optional<EFI_STATUS> LocateProtocol;
  std::optional<EFI_STATUS> OpenVolume;
  std::map<int, EFI_STATUS> AllocatePool; // by call number, from 0
  std::set<int> NullBlock;                // by call number: no block, yet no failure
  std::map<Place, EFI_STATUS> Read;
  std::map<Place, BadRecord> Record;         // what a successful Read there places
  std::map<std::u16string, EFI_STATUS> Open; // by name, anywhere
  // Statuses the tools do not examine: Close and FreePool release all the
  // same, and a failing SetPosition leaves the position where it was.
  std::optional<EFI_STATUS> SetPosition, Close, FreePool, OutputString;
};

struct ResetCall {
  EFI_RESET_TYPE Type;
  EFI_STATUS Status;
  UINTN DataSize;
  VOID *Data;
};

struct FileHandle;

class Firmware {
public:
  Firmware();
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return &Table; }
  Volume Tree; // what the one Simple File System holds
  Faults Fail;
  bool KeepCalls = true; // Sequence() costs time on big walks

  // Every OutputString text, one element per call.
  const std::vector<std::u16string> &Output() const { return Texts; }
  // The same texts joined, as the screen shows them.
  std::u16string Screen() const;
  // Every call the tools made, of every service, in order, as
  // "OutputString Total files: ", "Read /EFI" and the like.
  const std::vector<std::string> &Sequence() const { return CallLog; }
  // The same without the console's calls.
  std::vector<std::string> Calls() const;
  // How many calls but the console's there were, also when none are kept.
  size_t CallCount() const { return CallTotal; }
  // How many of them were Open calls.
  size_t OpenCount() const { return OpenTotal; }
  const std::vector<ResetCall> &Resets() const { return ResetLog; }
  // Breaches so far; Finish() adds every block and handle still held.
  const std::vector<std::string> &Breaches() const { return BreachLog; }
  void Finish();
  size_t PeakBlocks() const { return MostBlocks; }
  size_t PeakHandles() const { return MostHandles; }

  // Entry points for the service tables.
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  EFI_STATUS FreePool(VOID *Buffer);
  EFI_STATUS LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS OpenVolume(EFI_FILE_PROTOCOL **Root);
  EFI_STATUS Open(FileHandle *H, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64 Mode,
                  UINT64 Attributes);
  EFI_STATUS Close(FileHandle *H);
  EFI_STATUS Read(FileHandle *H, UINTN *Size, VOID *Buffer);
  EFI_STATUS SetPosition(FileHandle *H, UINT64 Position);
  EFI_STATUS OutputString(CHAR16 *Text);
  void ResetSystem(const ResetCall &Call);
  FileHandle *Handle(EFI_FILE_PROTOCOL *This);

private:
  FileHandle *NewHandle(int Directory, const FileHandle *Parent,
                        const std::u16string *Name);
  bool LiveRange(const VOID *Start, UINTN Size) const;
  void Breach(std::string What) { BreachLog.push_back(std::move(What)); }
  void Log(const std::string &Call, const FileHandle *H = nullptr,
           const std::u16string &More = u"");

  EFI_SYSTEM_TABLE Table{};
  EFI_BOOT_SERVICES Boot{};
  EFI_RUNTIME_SERVICES Runtime{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut{};
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem{};

  std::vector<std::u16string> Texts;
  std::vector<std::string> CallLog;
  std::vector<ResetCall> ResetLog;
  std::vector<std::string> BreachLog;
  std::map<const UINT8 *, UINTN> Blocks; // live pool blocks and their sizes
  std::vector<std::unique_ptr<FileHandle>> Handles;
  std::map<const EFI_FILE_PROTOCOL *, FileHandle *> HandleOf;
  size_t OpenHandles = 0;
  size_t CallTotal = 0;
  size_t OpenTotal = 0;
  int Allocations = 0;
  size_t MostBlocks = 0;
  size_t MostHandles = 0;
};

// A UCS-2 text as 8-bit text for readable comparisons: printable ASCII, CR
// and LF stay as they are, every other unit becomes \uXXXX.
std::string Ascii(const std::u16string &Text);

} // namespace sim
