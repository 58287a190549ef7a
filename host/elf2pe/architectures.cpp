// SPDX-License-Identifier: MIT
// A row for each architecture that takes the ELF route; its relocation
// types are in its own file.
#include <algorithm>
#include <string>

#include "architecture.h"
#include "error.h"
#include "loongarch64_relocations.h"
#include "riscv64_relocations.h"

namespace elf2pe {
namespace {

constexpr Architecture ARCHITECTURES[] = {
    {243, "RISC-V", Riscv64Relocations},        // EM_RISCV
    {258, "LoongArch", Loongarch64Relocations}, // EM_LOONGARCH
};

// "RISC-V (243) or LoongArch (258)", each row's, joined by "or".
std::string Known() {
  std::string Text;
  for (const Architecture &A : ARCHITECTURES) {
    Text += (Text.empty() ? "" : " or ") + std::string(A.Name) + " (" +
            std::to_string(A.ElfMachine) + ")";
  }
  return Text;
}

} // namespace

const Architecture &ArchitectureOf(uint16_t ElfMachine) {
  auto *Found =
      std::find_if(std::begin(ARCHITECTURES), std::end(ARCHITECTURES),
                   [&](const Architecture &A) { return A.ElfMachine == ElfMachine; });
  if (Found == std::end(ARCHITECTURES)) {
    throw Error("machine " + std::to_string(ElfMachine) + " is not " + Known());
  }
  return *Found;
}

} // namespace elf2pe
