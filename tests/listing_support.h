// SPDX-License-Identifier: MIT
// The report's texts and a fixture for the tests of the listing.
#pragma once

#include <string>

#include "support.h"

namespace listing {

constexpr UINT64 KiB = 1ULL << 10, MiB = 1ULL << 20;
constexpr int ROOT = sim::Volume::ROOT;

inline const std::string HEADER = "Name" + Spaces(39) + "Size\r\n";
inline const std::string RULE = std::string(62, '-') + "\r\n";
inline const std::string MARKER = Spaces(10) + "<dir>";

// The size field of a count below 1024, which needs no unit arithmetic.
inline std::string ByteField(UINT64 Count) {
  std::string Text = std::to_string(Count) + " B";
  return Spaces(SIZE_FIELD_WIDTH - Text.size()) + Text;
}

// An entry line whose name fits the name column.
inline std::string Line(const std::string &Name, const std::string &Field) {
  return Name + Spaces(40 - Name.size()) + Field + "\r\n";
}

inline std::string Totals(int Count, const std::string &SizeField) {
  return RULE + "Total files: " + std::to_string(Count) +
         "\r\nTotal size : " + SizeField + "\r\n";
}

class ListingTest : public FirmwareTest {
protected:
  // The tree of the README's example.
  void BuildExample() {
    int Efi = Fw.Tree.AddDirectory(ROOT, u"EFI");
    Fw.Tree.AddFile(Efi, u"shell.efi", 512 * KiB);
    int Boot = Fw.Tree.AddDirectory(Efi, u"BOOT");
    Fw.Tree.AddFile(Boot, u"BOOTX64.EFI", MiB);
    Fw.Tree.AddFile(ROOT, u"readme.txt", 1536);
    Fw.Tree.AddFile(ROOT, u"empty.dat", 0);
  }
  // Files of 1, 2, 4, ... bytes, so that any sum tells which were added.
  UINT64 Bit = 1;
  UINT64 AddFile(int Directory, const std::u16string &Name) {
    Fw.Tree.AddFile(Directory, Name, Bit);
    UINT64 Size = Bit;
    Bit <<= 1;
    return Size;
  }
};

} // namespace listing
