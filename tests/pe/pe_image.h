// SPDX-License-Identifier: MIT
// PE images and COFF objects as the tests read them: the header fields they
// check, and where each lies in the file, so that a test can damage a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<char>;

constexpr uint16_t PE32 = 0x10B, PE32_PLUS = 0x20B;
constexpr uint32_t SCN_CNT_CODE = 0x20;
constexpr uint32_t SCN_CNT_INITIALIZED_DATA = 0x40;
constexpr uint32_t SCN_CNT_UNINITIALIZED_DATA = 0x80;
constexpr uint32_t SCN_MEM_DISCARDABLE = 0x02000000;
constexpr uint32_t SCN_MEM_EXECUTE = 0x20000000;
constexpr uint32_t SCN_MEM_READ = 0x40000000;
constexpr uint32_t SCN_MEM_WRITE = 0x80000000;

// Offsets from the start of the optional header, the same in PE32 and PE32+.
constexpr size_t OPT_SECTION_ALIGNMENT = 32, OPT_FILE_ALIGNMENT = 36;
constexpr size_t OPT_SIZE_OF_IMAGE = 56, OPT_SIZE_OF_HEADERS = 60;
// Offsets within an entry of the section table.
constexpr size_t SEC_VIRTUAL_SIZE = 8, SEC_VIRTUAL_ADDRESS = 12;
constexpr size_t SEC_SIZE_OF_RAW_DATA = 16, SEC_POINTER_TO_RAW_DATA = 20;
constexpr size_t SEC_CHARACTERISTICS = 36;

struct Section {
  std::string Name;
  uint32_t VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData, Characteristics;
  size_t Entry; // where its entry in the section table starts
};

struct Image {
  size_t OptionalHeader, SectionTableEnd;
  uint16_t Machine, Magic, Subsystem, DllCharacteristics;
  uint32_t TimeDateStamp, EntryPoint, SectionAlignment, FileAlignment, SizeOfImage,
      SizeOfHeaders;
  std::vector<uint32_t> DirectorySizes;
  std::vector<Section> Sections;
};

// The value at Offset, or 0 where the file ends before it.
template <typename T> T At(const Bytes &File, size_t Offset) {
  T Value{};
  if (Offset <= File.size() && sizeof Value <= File.size() - Offset) {
    std::memcpy(&Value, File.data() + Offset, sizeof Value);
  }
  return Value;
}

template <typename T> void Put(Bytes &File, size_t Offset, T Value) {
  std::memcpy(File.data() + Offset, &Value, sizeof Value);
}

Bytes ReadFile(const std::string &Path);
// Whether File starts with a DOS header that leads to a PE signature.
bool IsPeImage(const Bytes &File);
Image ParseImage(const Bytes &File);
// The sections of a COFF object file.
std::vector<Section> ParseObject(const Bytes &File);
// The first section named Name, or null.
const Section *FindSection(const std::vector<Section> &Sections, const std::string &Name);
// The bytes the section holds in memory that come from the file: its first
// VirtualSize bytes, no more than its raw data.
std::string SectionData(const Bytes &File, const Section &S);
