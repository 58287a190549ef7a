// SPDX-License-Identifier: MIT
// elf2pe IN.elf OUT.efi: writes the PE32+ EFI application that a static
// ELF executable of an architecture in its table (architectures.cpp)
// makes. On failure: one line on stderr, exit status 1, and no OUT.efi, not
// even an older one.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert.h"
#include "error.h"

namespace {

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
  if (Argc != 3) {
    std::fprintf(stderr, "usage: elf2pe IN.elf OUT.efi\n");
    return 2;
  }
  try {
    WriteFile(Argv[2], elf2pe::Convert(ReadFile(Argv[1])));
    return 0;
  } catch (const elf2pe::Error &E) {
    RemoveOutput(Argv[1], Argv[2]);
    std::fprintf(stderr, "elf2pe: %s: %s\n", Argv[1], E.what());
    return 1;
  }
}
