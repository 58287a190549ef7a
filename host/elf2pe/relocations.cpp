// SPDX-License-Identifier: MIT
#include "relocations.h"

#include <algorithm>
#include <string>

#include "bytes.h"
#include "error.h"

namespace elf2pe {
namespace {

// Picks, from the relocations the linker kept, the places a PE loader must patch.
// AbsoluteAddresses passes each relocation section to Collect, which looks up every entry's type
// in the architecture's table: Nothing is skipped, Impossible throws, and Dir64 is checked against
// its section and its address kept. A number the table lacks maps to UNKNOWN, and so is refused.
constexpr RelocationType UNKNOWN = {0, "of unknown type", Need::Impossible};

const RelocationType &TypeOf(const elf::File &F, uint32_t Number) {
  RelocationTable Types = F.Arch->Relocations();
  auto Found = std::find_if(Types.begin(), Types.end(),
                            [&](const RelocationType &T) { return T.Number == Number; });
  return Found == Types.end() ? UNKNOWN : *Found;
}

// "relocation R_RISCV_HI20 (26) at .text+0x10"
std::string Describe(const elf::File &F, const elf::Relocation &R,
                     const elf::Section &Target) {
  std::string Where = R.Address >= Target.Address
                          ? Target.Name + "+" + Hex(R.Address - Target.Address)
                          : Hex(R.Address) + ", below " + Target.Name;
  return "relocation " + std::string(TypeOf(F, R.Type).Name) + " (" +
         std::to_string(R.Type) + ") at " + Where;
}

// The section a relocation section applies to, if it is loaded.
const elf::Section *LoadedTarget(const elf::File &F, const elf::Section &S) {
  // Info is the index of the patched section; 0 is the null section, so it names no target.
  if (S.Info == 0 || S.Info >= F.Sections.size()) {
    throw Error("relocation section " + S.Name + " applies to no section");
  }
  const elf::Section &Target = F.Sections[S.Info];
  return Target.Flags & elf::SHF_ALLOC ? &Target : nullptr;
}

// R patches 8 bytes; they must be bytes of Target in the file.
void CheckWithin(const elf::File &F, const elf::Relocation &R,
                 const elf::Section &Target) {
  // The size is tested before 8 is subtracted from it, or a smaller section would wrap to a huge
  // limit. In a section of 0x20 bytes the last place allowed is offset 0x18.
  bool Inside = Target.Type != elf::SHT_NOBITS && R.Address >= Target.Address &&
                Target.Size >= 8 && R.Address - Target.Address <= Target.Size - 8;
  if (!Inside) {
    throw Error(Describe(F, R, Target) + " patches bytes outside the section's contents");
  }
}

void Collect(const elf::File &F, const elf::Section &S, std::vector<uint32_t> &Rvas) {
  const elf::Section *Target = LoadedTarget(F, S);
  if (!Target) {
    return; // debugging data: never loaded
  }
  for (const elf::Relocation &R : elf::Relocations(F, S)) {
    Need What = TypeOf(F, R.Type).What;
    if (What == Need::Impossible) {
      throw Error(Describe(F, R, *Target) + " depends on the load address");
    }
    if (What == Need::Dir64) {
      CheckWithin(F, R, *Target);
      // The cast loses nothing: ImageOf runs Layout first, which refuses a loaded section ending
      // past 4 GiB.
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
  // unique drops only neighbouring duplicates, so it depends on the sort.
  Rvas.erase(std::unique(Rvas.begin(), Rvas.end()), Rvas.end());
  return Rvas;
}

} // namespace elf2pe
