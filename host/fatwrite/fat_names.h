// SPDX-License-Identifier: MIT
// The names of one folder's entries as FAT stores them: an 8.3 short name
// unique within the folder, and a long name (UTF-16) where the short one
// with its case bits cannot say the name exactly.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fat {

using ShortName = std::array<uint8_t, 11>; // base and extension, space-padded

// The bits of a short entry's reserved byte that Windows NT and later read
// as "show this part of the short name in lower case".
constexpr uint8_t LowerBase = 0x08, LowerExtension = 0x10;
constexpr size_t MaxLongName = 255; // UTF-16 units
constexpr size_t UnitsPerLongSlot = 13;

struct Name {
  ShortName Short{};
  uint8_t CaseBits = 0;
  std::u16string Long; // empty: the short name says it all
};

// NAME (UTF-8) as UTF-16, or nothing if it is not UTF-8.
std::optional<std::u16string> Utf16(const std::string &Name);

// Whether a long name may be NAME, as to its characters: none of the
// control characters or "*:<>?\|, not dots alone, and no dot or space at
// its end (its length is MaxLongName's).
bool Holdable(std::u16string_view Name);

// The first of NAMES that differs only in case from one before it, which
// FAT, folding case, cannot tell apart; nothing if none does.
std::optional<size_t> CaseTwin(const std::vector<std::u16string> &Names);

// Names for a folder's entries, in their order; every short name differs
// from the others and from "." and "..".
std::vector<Name> NameFolder(const std::vector<std::u16string> &Names);

// The 32-byte slots the entry takes: its long-name slots and the short one.
size_t Slots(const Name &N);

// The entry's slots, its short entry last with ATTRIBUTES, CLUSTER, SIZE and
// the DOS date and time.
void AppendEntry(std::vector<uint8_t> &Out, const Name &N, uint8_t Attributes,
                 uint32_t Cluster, uint32_t Size, uint16_t Date, uint16_t Time);

} // namespace fat
