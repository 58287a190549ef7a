// SPDX-License-Identifier: MIT
// pe_machine IN OUT MACHINE: writes the PE image IN to OUT with the Machine
// field of its file header set to MACHINE (0x01C2, say), every other byte
// unchanged. lld-link writes 0x01C4 (ARMNT) into a 32-bit ARM image, which
// EDK2's ARM firmware refuses; the UEFI standard names 0x01C2
// (ARMTHUMB_MIXED) for ARM images. The header's checksum must be 0 (lld-link
// computes none): one that is set would no longer hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr size_t DOS_PE_OFFSET = 0x3C;
constexpr size_t COFF_MACHINE = 4, OPTIONAL_CHECKSUM = 64;
constexpr size_t OPTIONAL_HEADER = 24;

int Fail(const char *Path, const char *Why) {
  std::fprintf(stderr, "pe_machine: %s: %s\n", Path, Why);
  return 1;
}

uint32_t Read32(const std::vector<unsigned char> &Bytes, size_t Offset) {
  return Bytes[Offset] | Bytes[Offset + 1] << 8 | Bytes[Offset + 2] << 16 |
         static_cast<uint32_t>(Bytes[Offset + 3]) << 24;
}

// The offset of the "PE\0\0" signature, or 0 if Image is no PE image.
size_t PeHeader(const std::vector<unsigned char> &Image) {
  if (Image.size() < DOS_PE_OFFSET + 4 || Image[0] != 'M' || Image[1] != 'Z') {
    return 0;
  }
  size_t Pe = Read32(Image, DOS_PE_OFFSET);
  bool Fits = Pe + OPTIONAL_HEADER + OPTIONAL_CHECKSUM + 4 <= Image.size();
  return Fits && std::memcmp(&Image[Pe], "PE\0\0", 4) == 0 ? Pe : 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pe_machine IN OUT MACHINE\n");
    return 2;
  }
  char *End = nullptr;
  unsigned long Machine = std::strtoul(argv[3], &End, 0);
  if (*argv[3] == 0 || *End != 0 || Machine > 0xFFFF) {
    return Fail(argv[3], "not a 16-bit machine number");
  }
  std::ifstream In(argv[1], std::ios::binary);
  if (!In) {
    return Fail(argv[1], "cannot be read");
  }
  std::vector<unsigned char> Image{std::istreambuf_iterator<char>(In),
                                   std::istreambuf_iterator<char>()};
  size_t Pe = PeHeader(Image);
  if (Pe == 0) {
    return Fail(argv[1], "not a PE image");
  }
  if (Read32(Image, Pe + OPTIONAL_HEADER + OPTIONAL_CHECKSUM) != 0) {
    return Fail(argv[1], "has a checksum, which the new machine would break");
  }
  Image[Pe + COFF_MACHINE] = Machine & 0xFF;
  Image[Pe + COFF_MACHINE + 1] = Machine >> 8;
  std::ofstream Out(argv[2], std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Image.data()), Image.size());
  return Out.good() ? 0 : Fail(argv[2], "cannot be written");
}
