// SPDX-License-Identifier: MIT
// The pieces of dirlist and what they share.
#pragma once

#include "efi.h"

constexpr UINTN ENTRY_BUFFER_SIZE = 1024;
constexpr INT32 NAME_COLUMN_WIDTH = 40;
constexpr UINTN SIZE_FIELD_WIDTH = 15;
constexpr UINTN SIZE_FIELD_UNITS = SIZE_FIELD_WIDTH + 1; // and its terminator
constexpr UINTN SIZE_TEXT_UNITS = 20;
constexpr UINTN TEXT_BUFFER_UNITS = 256;
constexpr UINTN DECIMAL_BUFFER_UNITS = 32;

// MAX_WALK_DEPTH: levels the walk descends below the root. Deeper
// directories add nothing: this bounds the stack, the pool and the handles a
// walk can hold, and ends a walk through a directory loop.
// MAX_WALK_OPENS: subdirectories one walk may open. On a damaged volume whose
// directories lead back into each other twice or more, the depth bound alone
// still leaves 2^64 opens; past this count directories add nothing.
// The build sets both and writes them into its manifest for the tests; the
// fuzz build sets them far smaller, so that its inputs reach them within a
// few opens.
#if !defined(WALK_MAX_DEPTH) || !defined(WALK_MAX_OPENS)
#error "the build defines WALK_MAX_DEPTH and WALK_MAX_OPENS"
#endif
constexpr UINT32 MAX_WALK_DEPTH = WALK_MAX_DEPTH;
constexpr UINT32 MAX_WALK_OPENS = WALK_MAX_OPENS;

// Set once by ListingMain before anything is printed.
extern EFI_SYSTEM_TABLE *gSystemTable;
extern EFI_BOOT_SERVICES *gBootServices;

// Entry point and walk
extern "C" EFI_STATUS EFIAPI ListingMain(EFI_HANDLE ImageHandle,
                                         EFI_SYSTEM_TABLE *SystemTable);
// What one walk keeps across its levels.
struct Walk {
  UINT32 OpensLeft; // subdirectories it may still open
  INT32 EntryCount; // root entries listed
};
UINT64 DirectoryTotalSize(EFI_FILE_PROTOCOL *Directory, UINT32 Depth, Walk *Walk);
INT32 CompareUcs2(const CHAR16 *A, const CHAR16 *B);

// Console text output
void PrintUcs2(const CHAR16 *Text);
void AsciiToUcs2(const char *Source, CHAR16 *Destination);
void PrintText(const char *Text);
void PrintPadded(const CHAR16 *Text, INT32 Width);
void PrintDecimal(UINT64 Value);
UINTN FormatDecimal(UINT64 Value, CHAR16 *Digits);

// Size field: Field receives SIZE_FIELD_UNITS units, the last one 0.
void FormatSizeField(UINT64 ByteCount, CHAR16 *Field);
void PrintSizeField(UINT64 ByteCount);
