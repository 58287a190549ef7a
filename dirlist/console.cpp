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

UINTN FormatDecimal(UINT64 Value, CHAR16 *Digits) {
  if (Value == 0) {
    Digits[0] = u'0';
    return 1;
  }
  UINTN Count = 0;
  for (; Value != 0; Value /= 10) {
    Digits[Count++] = static_cast<CHAR16>(u'0' + Value % 10);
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
