// SPDX-License-Identifier: MIT
// UEFI declarations for x64, AArch64, IA32, ARM32, RISC-V 64 and LoongArch 64,
// written from the UEFI standard; the host build of the tests uses them too.
//
// Only what the tools call carries a real signature; every other member is
// an opaque pointer slot so the offsets stay those of the standard. The
// offsets the tools rely on are pinned below.
#pragma once

// The standard's calling convention: Microsoft's on x64, also when these
// declarations serve the host build against a simulated firmware; the
// platform's own C convention on AArch64, IA32, ARM32, RISC-V 64 and
// LoongArch 64.
#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#elif defined(__aarch64__) || defined(__i386__) || defined(__arm__) ||                   \
    defined(__riscv) || defined(__loongarch64)
#define EFIAPI
#else
#error "no UEFI calling convention for this architecture"
#endif

// Declares the part of the UEFI binary interface the tools call through: integer types, status
// codes, records and the tables of function pointers that the firmware fills in. An image's entry
// point receives an EFI_SYSTEM_TABLE and reaches from it ConOut for text, BootServices for pool
// memory and protocol lookup, and RuntimeServices for a reset. LocateProtocol leads to a file
// system, OpenVolume to its root EFI_FILE_PROTOCOL, and Read on a directory handle to
// EFI_FILE_INFO records. Member order and width are the contract with the firmware, so the
// assertions at the end stop a build in which a pinned offset or size has moved.
typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
// long long is 64 bits on the 32-bit and the 64-bit targets alike; plain long would change width
// between them.
typedef unsigned long long UINT64;
typedef signed short INT16;
typedef signed int INT32;
typedef signed long long INT64;
// Natural width: that of a pointer.
#if __SIZEOF_POINTER__ == 8
typedef UINT64 UINTN;
typedef INT64 INTN;
#else
typedef UINT32 UINTN;
typedef INT32 INTN;
#endif
// With char16_t, u"..." literals serve as CHAR16 strings without a cast. It is a distinct type
// from UINT16, though of the same width.
typedef char16_t CHAR16;
typedef void VOID;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_SLOT; // a member the tools never touch

// A natural-width word read as signed: negative (the top bit set) is failure.
typedef UINTN EFI_STATUS;

// Warnings are not failures: EFI_WARN_UNKNOWN_GLYPH is 1, positive when read as signed, so this
// returns false. A caller that needs plain success must compare with EFI_SUCCESS.
constexpr bool EFI_ERROR(EFI_STATUS Status) {
  return static_cast<INTN>(Status) < 0;
}

// Bit 63 where UINTN has 8 bytes, bit 31 where it has 4, so EFI_NOT_FOUND is 0x800000000000000E or
// 0x8000000E. The 1 is cast before the shift because a 32-bit int cannot be shifted by 63.
constexpr EFI_STATUS EFI_ERROR_BIT = static_cast<EFI_STATUS>(1)
                                     << (sizeof(UINTN) * 8 - 1);
constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED = EFI_ERROR_BIT | 3;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EFI_ERROR_BIT | 5;
constexpr EFI_STATUS EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9;
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EFI_ERROR_BIT | 10;
constexpr EFI_STATUS EFI_NOT_FOUND = EFI_ERROR_BIT | 14;
constexpr EFI_STATUS EFI_ACCESS_DENIED = EFI_ERROR_BIT | 15;
constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;

// The first three fields are integers in the machine's byte order and Data4 is plain bytes. On a
// little-endian target a Data1 of 0x964E5B22 lies in memory as 22 5B 4E 96.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};

constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// 8 + 4 * 4 = 24 bytes at either pointer width, so the first member after Hdr in each table starts
// at offset 24.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};

// Simple Text Output protocol

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// EFIAPI belongs to the pointer type: without it an x64 host build would pass This and String in
// the registers of its own convention, not those the callee reads.
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                            CHAR16 *String);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_SLOT Reset;
  EFI_TEXT_STRING OutputString;
  EFI_SLOT TestString;
  EFI_SLOT QueryMode;
  EFI_SLOT SetMode;
  EFI_SLOT SetAttribute;
  EFI_SLOT ClearScreen;
  EFI_SLOT SetCursorPosition;
  EFI_SLOT EnableCursor;
  EFI_SLOT Mode;
};

// File protocol and its directory record

constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
// These bits belong to EFI_FILE_INFO's Attribute. This one equals EFI_FILE_MODE_READ in value and
// type, so the compiler cannot notice one used for the other.
constexpr UINT64 EFI_FILE_READ_ONLY = 0x01;
constexpr UINT64 EFI_FILE_HIDDEN = 0x02;
constexpr UINT64 EFI_FILE_SYSTEM = 0x04;
// Test it as a mask, not for equality: a read-only directory has Attribute 0x11.
constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;
constexpr UINT64 EFI_FILE_ARCHIVE = 0x20;

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};

// A record of variable length. sizeof includes FileName[1] and tail padding, so the fixed part is
// measured by the offset of FileName, 80; the shortest whole record, an empty name, takes 82
// bytes.
struct EFI_FILE_INFO {
  // Bytes in this record, name included; the file's own length is FileSize.
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  // Units past the first lie in the caller's buffer beyond the struct, so a record must not be
  // copied by struct assignment. A 1024-byte buffer leaves (1024 - 80) / 2 = 472 units, terminator
  // included.
  CHAR16 FileName[1]; // 0-terminated, as long as the record's Size allows
};

struct EFI_FILE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This,
                                          EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                                          UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
// BufferSize goes in as the buffer's capacity and comes back as the bytes read, so it must be set
// again before each call. On a directory each call yields one record, and a size of 0 marks the
// end.
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                          VOID *Buffer);
// Position 0 on a directory handle restarts its listing at the first entry.
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_POSITION)(EFI_FILE_PROTOCOL *This,
                                                  UINT64 Position);

struct EFI_FILE_PROTOCOL {
  // 64 bits wide even on 32-bit targets, so Open is at offset 8 on both layouts.
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_SLOT Delete;
  EFI_FILE_READ Read;
  EFI_SLOT Write;
  EFI_SLOT GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  EFI_SLOT GetInfo;
  EFI_SLOT SetInfo;
  EFI_SLOT Flush;
};

// Simple File System protocol

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};

// Boot services

enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  // Its value, 2, comes from its position, so the enumerators before it must stay.
  EfiLoaderData,
};

typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size,
                                              VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(EFI_GUID *Protocol, VOID *Registration,
                                                VOID **Interface);

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_SLOT RaiseTPL;
  EFI_SLOT RestoreTPL;
  EFI_SLOT AllocatePages;
  EFI_SLOT FreePages;
  EFI_SLOT GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_SLOT CreateEvent;
  EFI_SLOT SetTimer;
  EFI_SLOT WaitForEvent;
  EFI_SLOT SignalEvent;
  EFI_SLOT CloseEvent;
  EFI_SLOT CheckEvent;
  EFI_SLOT InstallProtocolInterface;
  EFI_SLOT ReinstallProtocolInterface;
  EFI_SLOT UninstallProtocolInterface;
  EFI_SLOT HandleProtocol;
  // Still takes up a slot: dropping it would move LocateProtocol and the members after it.
  EFI_SLOT Reserved;
  EFI_SLOT RegisterProtocolNotify;
  EFI_SLOT LocateHandle;
  EFI_SLOT LocateDevicePath;
  EFI_SLOT InstallConfigurationTable;
  EFI_SLOT LoadImage;
  EFI_SLOT StartImage;
  EFI_SLOT Exit;
  EFI_SLOT UnloadImage;
  EFI_SLOT ExitBootServices;
  EFI_SLOT GetNextMonotonicCount;
  EFI_SLOT Stall;
  EFI_SLOT SetWatchdogTimer;
  EFI_SLOT ConnectController;
  EFI_SLOT DisconnectController;
  EFI_SLOT OpenProtocol;
  EFI_SLOT CloseProtocol;
  EFI_SLOT OpenProtocolInformation;
  EFI_SLOT ProtocolsPerHandle;
  EFI_SLOT LocateHandleBuffer;
  // 37 pointers follow the 24-byte header: 24 + 37 * 8 = 320, or 24 + 37 * 4 = 172.
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_SLOT InstallMultipleProtocolInterfaces;
  EFI_SLOT UninstallMultipleProtocolInterfaces;
  EFI_SLOT CalculateCrc32;
  EFI_SLOT CopyMem;
  EFI_SLOT SetMem;
  EFI_SLOT CreateEventEx;
};

// Runtime services

enum EFI_RESET_TYPE : UINT32 {
  EfiResetCold,
  EfiResetWarm,
  EfiResetShutdown,
  EfiResetPlatformSpecific,
};

// Returns no status, so a caller learns of a failed reset only by execution continuing after the
// call.
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                                       UINTN DataSize, VOID *ResetData);

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_SLOT GetTime;
  EFI_SLOT SetTime;
  EFI_SLOT GetWakeupTime;
  EFI_SLOT SetWakeupTime;
  EFI_SLOT SetVirtualAddressMap;
  EFI_SLOT ConvertPointer;
  EFI_SLOT GetVariable;
  EFI_SLOT GetNextVariableName;
  EFI_SLOT SetVariable;
  EFI_SLOT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  EFI_SLOT UpdateCapsule;
  EFI_SLOT QueryCapsuleCapabilities;
  EFI_SLOT QueryVariableInfo;
};

// System table

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // On 64-bit targets 4 bytes of padding follow, which puts ConsoleInHandle at 40 and ConOut at
  // 64; on 32-bit ones there is none.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SLOT ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SLOT StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_SLOT ConfigurationTable;
};

// The image entry point every UEFI application exports.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable);

// Offsets fixed by the standard that the tools depend on, for the 64-bit
// layout (x64, AArch64) and the 32-bit one (IA32).
constexpr bool EFI_64BIT = sizeof(VOID *) == 8;
static_assert(sizeof(UINTN) == sizeof(VOID *));
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, ConOut) == (EFI_64BIT ? 64 : 44));
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, RuntimeServices) ==
              (EFI_64BIT ? 88 : 56));
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, BootServices) ==
              (EFI_64BIT ? 96 : 60));
// The size also covers the members after BootServices, which the offset checks above would not
// notice changing.
static_assert(sizeof(EFI_SYSTEM_TABLE) == (EFI_64BIT ? 120 : 72));
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, AllocatePool) ==
              (EFI_64BIT ? 64 : 44));
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, FreePool) == (EFI_64BIT ? 72 : 48));
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, LocateProtocol) ==
              (EFI_64BIT ? 320 : 172));
static_assert(sizeof(EFI_BOOT_SERVICES) == (EFI_64BIT ? 376 : 200));
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, ResetSystem) ==
              (EFI_64BIT ? 104 : 64));
static_assert(sizeof(EFI_RUNTIME_SERVICES) == (EFI_64BIT ? 136 : 80));
static_assert(__builtin_offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) ==
              (EFI_64BIT ? 8 : 4));
static_assert(__builtin_offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, Close) == (EFI_64BIT ? 16 : 12));
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, Read) == (EFI_64BIT ? 32 : 20));
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, SetPosition) ==
              (EFI_64BIT ? 56 : 32));
static_assert(sizeof(EFI_TIME) == 16);
static_assert(__builtin_offsetof(EFI_FILE_INFO, FileSize) == 8);
// Three UINT64 fields and three 16-byte times: 24 + 48 = 72, whatever the pointer width.
static_assert(__builtin_offsetof(EFI_FILE_INFO, Attribute) == 72);
static_assert(__builtin_offsetof(EFI_FILE_INFO, FileName) == 80);
static_assert(sizeof(EFI_GUID) == 16);
