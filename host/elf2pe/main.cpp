// SPDX-License-Identifier: MIT
// elf2pe IN.elf OUT.efi MACHINE: writes the PE32+ EFI application that a
// static ELF executable of an architecture in its table (architectures.cpp)
// makes, its machine MACHINE (0x and up to four hex digits: the
// architecture table's PE_MACHINE, which the build passes). On failure: one
// line on stderr, exit status 1, and no OUT.efi, not even an older one.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert.h"
#include "error.h"

namespace {

// Text as a machine number into Machine; false if it is none.
bool ParseMachine(const char *Text, uint16_t &Machine) {
  if (std::strncmp(Text, "0x", 2) != 0) {
    return false;
  }
  const char *End = Text + std::strlen(Text);
  auto [Stop, Fault] = std::from_chars(Text + 2, End, Machine, 16);
  return Fault == std::errc() && Stop == End;
}

std::vector<uint8_t> ReadFile(const char *Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw elf2pe::Error("cannot be read");
  }
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteFile(const char *Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), std::streamsize(Bytes.size()));
  Out.close();
  if (!Out) {
    throw elf2pe::Error(std::string("cannot write ") + Path);
  }
}

// A stale image must not pass for this input's; the input itself is kept.
void RemoveOutput(const char *In, const char *Out) {
  std::error_code Ignored;
  if (!std::filesystem::equivalent(In, Out, Ignored)) {
    std::filesystem::remove(Out, Ignored);
  }
}

} // namespace

int main(int Argc, char **Argv) {
  uint16_t Machine = 0;
  if (Argc != 4 || !ParseMachine(Argv[3], Machine)) {
    std::fprintf(stderr, "usage: elf2pe IN.elf OUT.efi MACHINE\n");
    return 2;
  }
  try {
    WriteFile(Argv[2], elf2pe::Convert(ReadFile(Argv[1]), Machine));
    return 0;
  } catch (const elf2pe::Error &E) {
    RemoveOutput(Argv[1], Argv[2]);
    std::fprintf(stderr, "elf2pe: %s: %s\n", Argv[1], E.what());
    return 1;
  }
}
