// SPDX-License-Identifier: MIT
// The size field: a byte count, human-readable, right-aligned in 15 columns.
#include "dirlist.h"

struct SizeUnit {
  UINT8 Shift;
  CHAR16 Letter;
};

// Tried from the top; the first unit the count reaches is used.
static const SizeUnit SIZE_UNITS[] = {{30, u'G'}, {20, u'M'}, {10, u'K'}};

// Ends a size text with a space, the unit letter and a terminator.
static UINTN AppendUnitLetter(CHAR16 *Text, UINTN Length, CHAR16 Letter) {
  Text[Length++] = u' ';
  Text[Length++] = Letter;
  Text[Length] = 0;
  return Length;
}

// Whole part, point and one tenth digit in Unit, then its letter.
static UINTN FormatScaled(UINT64 ByteCount, const SizeUnit &Unit, CHAR16 *Text) {
  // Below 2^30, so the count's low 32 bits hold it: short code on 32-bit x86.
  UINT32 Remainder = static_cast<UINT32>(ByteCount) & ((1U << Unit.Shift) - 1);
  // The tenth is cut, never rounded: the shown value never exceeds the count.
  UINT32 Tenth = static_cast<UINT32>((static_cast<UINT64>(Remainder) * 10) >> Unit.Shift);
  UINTN Length = FormatDecimal(ByteCount >> Unit.Shift, Text);
  Text[Length++] = u'.';
  Text[Length++] = static_cast<CHAR16>(u'0' + Tenth);
  return AppendUnitLetter(Text, Length, Unit.Letter);
}

// Writes the unaligned size text and its terminator; returns its length.
static UINTN FormatSizeText(UINT64 ByteCount, CHAR16 *Text) {
  for (const SizeUnit &Unit : SIZE_UNITS) {
    if ((ByteCount >> Unit.Shift) != 0) {
      return FormatScaled(ByteCount, Unit, Text);
    }
  }
  return AppendUnitLetter(Text, FormatDecimal(ByteCount, Text), u'B');
}

void FormatSizeField(UINT64 ByteCount, CHAR16 *Field) {
  CHAR16 Text[SIZE_TEXT_UNITS];
  UINTN Length = FormatSizeText(ByteCount, Text);

  // Spaces, then the text flush right. Unit 0 stays a space; a 15-unit text
  // loses its last unit.
  UINTN Offset = Length < SIZE_FIELD_WIDTH ? SIZE_FIELD_WIDTH - Length : 1;
  for (UINTN Unit = 0; Unit < SIZE_FIELD_WIDTH; Unit++) {
    Field[Unit] = Unit < Offset ? u' ' : Text[Unit - Offset];
  }
  Field[SIZE_FIELD_WIDTH] = 0;
}

void PrintSizeField(UINT64 ByteCount) {
  CHAR16 Field[SIZE_FIELD_UNITS];
  FormatSizeField(ByteCount, Field);
  PrintUcs2(Field);
}
