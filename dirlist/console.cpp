// SPDX-License-Identifier: MIT
// Console text output: every character dirlist shows passes through here.
#include "dirlist.h"

static const CHAR16 ONE_SPACE[] = u" ";

void PrintUcs2(const CHAR16 *Text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gSystemTable->ConOut;
  // OutputString only reads the text; the standard's prototype lacks const.
  ConOut->OutputString(ConOut, const_cast<CHAR16 *>(Text));
}

void AsciiToUcs2(const char *Source, CHAR16 *Destination) {
  while (*Source != 0) {
    *Destination++ = static_cast<UINT8>(*Source++);
  }
  *Destination = 0;
}

static UINTN AsciiLength(const char *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

void PrintText(const char *Text) {
  CHAR16 Buffer[TEXT_BUFFER_UNITS];
  // No caller passes a longer text; one is refused rather than overrun.
  if (AsciiLength(Text) >= TEXT_BUFFER_UNITS) {
    return;
  }
  AsciiToUcs2(Text, Buffer);
  PrintUcs2(Buffer);
}

void PrintPadded(const CHAR16 *Text, INT32 Width) {
  INT32 Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  PrintUcs2(Text);
  for (INT32 Column = Length; Column < Width; Column++) {
    PrintUcs2(ONE_SPACE);
  }
}

// Value / 10, truncated, and the remainder it leaves, with no division at
// all: IA32 has no 64-bit divide and ARMv7-A none whatever, and either would
// need a helper the images do not link. Long division in 16-bit steps: each
// step's dividend N fits in 32 bits, and then N * 0xCCCCCCCD >> 35 (that
// factor being 2^35 / 10, rounded up) is exactly N / 10: a multiply of two
// 32-bit numbers into 64 bits, one instruction on every target.
static UINT32 DivideBy10(UINT64 *Value) {
  UINT64 Quotient = 0;
  UINT32 Remainder = 0;
  for (INT32 Shift = 48; Shift >= 0; Shift -= 16) {
    UINT32 Part = (Remainder << 16) | static_cast<UINT32>((*Value >> Shift) & 0xFFFF);
    UINT32 Tenth = static_cast<UINT32>((static_cast<UINT64>(Part) * 0xCCCCCCCD) >> 35);
    Quotient = (Quotient << 16) | Tenth;
    Remainder = Part - Tenth * 10;
  }
  *Value = Quotient;
  return Remainder;
}

UINTN FormatDecimal(UINT64 Value, CHAR16 *Digits) {
  if (Value == 0) {
    Digits[0] = u'0';
    return 1;
  }
  UINTN Count = 0;
  while (Value != 0) {
    Digits[Count++] = static_cast<CHAR16>(u'0' + DivideBy10(&Value));
  }
  // The digits came least significant first.
  for (UINTN Low = 0; Low < Count / 2; Low++) {
    CHAR16 Digit = Digits[Low];
    Digits[Low] = Digits[Count - 1 - Low];
    Digits[Count - 1 - Low] = Digit;
  }
  return Count;
}

void PrintDecimal(UINT64 Value) {
  CHAR16 Digits[DECIMAL_BUFFER_UNITS];
  Digits[FormatDecimal(Value, Digits)] = 0;
  PrintUcs2(Digits);
}
