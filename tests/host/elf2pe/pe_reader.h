// SPDX-License-Identifier: MIT
// Reads the fields of a PE32+ file, and little-endian fields of any file,
// for elf2pe's tests: by the offsets of the PE format, apart from the
// converter's own code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct PeSection {
  std::string Name;
  uint32_t VirtualSize, Rva, RawSize, RawOffset, Characteristics;
  bool operator==(const PeSection &) const = default;
};

inline std::ostream &operator<<(std::ostream &Out, const PeSection &S) {
  return Out << S.Name << std::hex << " size 0x" << S.VirtualSize << " at 0x" << S.Rva
             << ", raw 0x" << S.RawSize << " at 0x" << S.RawOffset << ", flags 0x"
             << S.Characteristics;
}

// The little-endian field of Size bytes at Offset in Bytes; 0, and a
// failure, past the end.
inline uint64_t Field(const std::vector<uint8_t> &Bytes, size_t Offset, unsigned Size) {
  if (Offset + Size > Bytes.size()) {
    ADD_FAILURE() << "no field at " << Offset << ": the file has " << Bytes.size();
    return 0;
  }
  uint64_t Value = 0;
  for (unsigned I = 0; I < Size; I++) {
    Value |= uint64_t(Bytes[Offset + I]) << (8 * I);
  }
  return Value;
}

class PeReader {
public:
  explicit PeReader(const std::vector<uint8_t> &File) : File(File) {}

  uint64_t At(size_t Offset, unsigned Size) const { return Field(File, Offset, Size); }
  size_t Coff() const { return At(0x3C, 4) + 4; }
  size_t Optional() const { return Coff() + 20; }
  uint64_t CoffField(size_t Offset, unsigned Size) const {
    return At(Coff() + Offset, Size);
  }
  uint64_t OptionalField(size_t Offset, unsigned Size) const {
    return At(Optional() + Offset, Size);
  }
  // Data directory Index: its RVA and size.
  uint32_t DirectoryRva(int Index) const {
    return uint32_t(OptionalField(112 + 8 * Index, 4));
  }
  uint32_t DirectorySize(int Index) const {
    return uint32_t(OptionalField(116 + 8 * Index, 4));
  }
  std::vector<PeSection> Sections() const {
    std::vector<PeSection> All;
    size_t Header = Optional() + CoffField(16, 2);
    for (uint64_t S = 0; S < CoffField(2, 2); S++, Header += 40) {
      if (Header + 40 > File.size()) {
        ADD_FAILURE() << "the section table runs past the end of the file";
        break;
      }
      std::string Name(reinterpret_cast<const char *>(File.data()) + Header, 8);
      All.push_back({Name.substr(0, Name.find('\0')), uint32_t(At(Header + 8, 4)),
                     uint32_t(At(Header + 12, 4)), uint32_t(At(Header + 16, 4)),
                     uint32_t(At(Header + 20, 4)), uint32_t(At(Header + 36, 4))});
    }
    return All;
  }
  // The file bytes of a section's raw data.
  std::vector<uint8_t> Raw(const PeSection &S) const {
    if (uint64_t(S.RawOffset) + S.RawSize > File.size()) {
      ADD_FAILURE() << S.Name << "'s raw data runs past the end of the file";
      return {};
    }
    return {File.begin() + S.RawOffset, File.begin() + S.RawOffset + S.RawSize};
  }

private:
  const std::vector<uint8_t> &File;
};
