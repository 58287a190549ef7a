// SPDX-License-Identifier: MIT
#include "riscv64_relocations.h"

#include <algorithm>
#include <string>

#include "bytes.h"
#include "error.h"

namespace elf2pe {
namespace {

// What a relocation asks of a loader that moves the image.
enum class Need {
  Nothing,   // PC-relative, a label difference or a linker hint
  Dir64,     // a 64-bit absolute address: one PE DIR64 entry
  Impossible // an absolute address in an instruction or 32 bits, TLS, a GOT
             // slot no relocation marks, dynamic linking: no PE entry does it
};

struct Type {
  uint32_t Number;
  const char *Name;
  Need What;
};

// The RISC-V ELF psABI's types; any number not here is refused too.
constexpr Type TYPES[] = {
    {0, "R_RISCV_NONE", Need::Nothing},
    {1, "R_RISCV_32", Need::Impossible},
    {2, "R_RISCV_64", Need::Dir64},
    {3, "R_RISCV_RELATIVE", Need::Impossible},
    {4, "R_RISCV_COPY", Need::Impossible},
    {5, "R_RISCV_JUMP_SLOT", Need::Impossible},
    {6, "R_RISCV_TLS_DTPMOD32", Need::Impossible},
    {7, "R_RISCV_TLS_DTPMOD64", Need::Impossible},
    {8, "R_RISCV_TLS_DTPREL32", Need::Impossible},
    {9, "R_RISCV_TLS_DTPREL64", Need::Impossible},
    {10, "R_RISCV_TLS_TPREL32", Need::Impossible},
    {11, "R_RISCV_TLS_TPREL64", Need::Impossible},
    {12, "R_RISCV_TLSDESC", Need::Impossible},
    {16, "R_RISCV_BRANCH", Need::Nothing},
    {17, "R_RISCV_JAL", Need::Nothing},
    {18, "R_RISCV_CALL", Need::Nothing},
    {19, "R_RISCV_CALL_PLT", Need::Nothing},
    {20, "R_RISCV_GOT_HI20", Need::Impossible},
    {21, "R_RISCV_TLS_GOT_HI20", Need::Impossible},
    {22, "R_RISCV_TLS_GD_HI20", Need::Impossible},
    {23, "R_RISCV_PCREL_HI20", Need::Nothing},
    {24, "R_RISCV_PCREL_LO12_I", Need::Nothing},
    {25, "R_RISCV_PCREL_LO12_S", Need::Nothing},
    {26, "R_RISCV_HI20", Need::Impossible},
    {27, "R_RISCV_LO12_I", Need::Impossible},
    {28, "R_RISCV_LO12_S", Need::Impossible},
    {29, "R_RISCV_TPREL_HI20", Need::Impossible},
    {30, "R_RISCV_TPREL_LO12_I", Need::Impossible},
    {31, "R_RISCV_TPREL_LO12_S", Need::Impossible},
    {32, "R_RISCV_TPREL_ADD", Need::Impossible},
    {33, "R_RISCV_ADD8", Need::Nothing},
    {34, "R_RISCV_ADD16", Need::Nothing},
    {35, "R_RISCV_ADD32", Need::Nothing},
    {36, "R_RISCV_ADD64", Need::Nothing},
    {37, "R_RISCV_SUB8", Need::Nothing},
    {38, "R_RISCV_SUB16", Need::Nothing},
    {39, "R_RISCV_SUB32", Need::Nothing},
    {40, "R_RISCV_SUB64", Need::Nothing},
    {41, "R_RISCV_GOT32_PCREL", Need::Impossible},
    {43, "R_RISCV_ALIGN", Need::Nothing},
    {44, "R_RISCV_RVC_BRANCH", Need::Nothing},
    {45, "R_RISCV_RVC_JUMP", Need::Nothing},
    {46, "R_RISCV_RVC_LUI", Need::Impossible},
    {51, "R_RISCV_RELAX", Need::Nothing},
    {52, "R_RISCV_SUB6", Need::Nothing},
    {53, "R_RISCV_SET6", Need::Nothing},
    {54, "R_RISCV_SET8", Need::Nothing},
    {55, "R_RISCV_SET16", Need::Nothing},
    {56, "R_RISCV_SET32", Need::Nothing},
    {57, "R_RISCV_32_PCREL", Need::Nothing},
    {58, "R_RISCV_IRELATIVE", Need::Impossible},
    {59, "R_RISCV_PLT32", Need::Nothing},
    {60, "R_RISCV_SET_ULEB128", Need::Nothing},
    {61, "R_RISCV_SUB_ULEB128", Need::Nothing},
    {62, "R_RISCV_TLSDESC_HI20", Need::Impossible},
    {63, "R_RISCV_TLSDESC_LOAD_LO12", Need::Impossible},
    {64, "R_RISCV_TLSDESC_ADD_LO12", Need::Impossible},
    {65, "R_RISCV_TLSDESC_CALL", Need::Impossible},
};

constexpr Type UNKNOWN = {0, "of unknown type", Need::Impossible};

const Type &TypeOf(uint32_t Number) {
  auto *Found = std::find_if(std::begin(TYPES), std::end(TYPES),
                             [&](const Type &T) { return T.Number == Number; });
  return Found == std::end(TYPES) ? UNKNOWN : *Found;
}

// "R_RISCV_HI20 (26) at .text+0x10"
std::string Describe(const elf::Relocation &R, const elf::Section &Target) {
  std::string Where = R.Address >= Target.Address
                          ? Target.Name + "+" + Hex(R.Address - Target.Address)
                          : Hex(R.Address) + ", below " + Target.Name;
  return "relocation " + std::string(TypeOf(R.Type).Name) + " (" +
         std::to_string(R.Type) + ") at " + Where;
}

// The section a relocation section applies to, if it is loaded.
const elf::Section *LoadedTarget(const elf::File &F, const elf::Section &S) {
  if (S.Info == 0 || S.Info >= F.Sections.size()) {
    throw Error("relocation section " + S.Name + " applies to no section");
  }
  const elf::Section &Target = F.Sections[S.Info];
  return Target.Flags & elf::SHF_ALLOC ? &Target : nullptr;
}

// R patches 8 bytes; they must be bytes of Target in the file.
void CheckWithin(const elf::Relocation &R, const elf::Section &Target) {
  bool Inside = Target.Type != elf::SHT_NOBITS && R.Address >= Target.Address &&
                Target.Size >= 8 && R.Address - Target.Address <= Target.Size - 8;
  if (!Inside) {
    throw Error(Describe(R, Target) + " patches bytes outside the section's contents");
  }
}

void Collect(const elf::File &F, const elf::Section &S, std::vector<uint32_t> &Rvas) {
  const elf::Section *Target = LoadedTarget(F, S);
  if (!Target) {
    return; // debugging data: never loaded
  }
  for (const elf::Relocation &R : elf::Relocations(F, S)) {
    Need What = TypeOf(R.Type).What;
    if (What == Need::Impossible) {
      throw Error(Describe(R, *Target) + " depends on the load address");
    }
    if (What == Need::Dir64) {
      CheckWithin(R, *Target);
      Rvas.push_back(uint32_t(R.Address));
    }
  }
}

} // namespace

std::vector<uint32_t> AbsoluteAddresses(const elf::File &F) {
  std::vector<uint32_t> Rvas;
  for (const elf::Section &S : F.Sections) {
    if (S.Type == elf::SHT_RELA || S.Type == elf::SHT_REL) {
      Collect(F, S, Rvas);
    }
  }
  // RELA sets a value: a second entry for one place changes nothing.
  std::sort(Rvas.begin(), Rvas.end());
  Rvas.erase(std::unique(Rvas.begin(), Rvas.end()), Rvas.end());
  return Rvas;
}

} // namespace elf2pe
