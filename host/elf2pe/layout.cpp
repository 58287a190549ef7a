// SPDX-License-Identifier: MIT
// How ELF sections become PE sections. Each allocated ELF section of
// nonzero size falls in one class:
//   named .sbat      Sbat: read-only data that signing and boot tools look
//                    up by name, so it always stands as a section of its own
//   SHT_NOBITS       Zero: uninitialised data, no bytes in the file
//   SHF_EXECINSTR    Code
//   SHF_WRITE        Data
//   anything else    ReadOnly
// Sections of one class that follow each other in address order make one PE
// section, which must start on a page; a gap between them is zero-filled.
// Addresses are kept as they are: the ELF is linked at 0, so its addresses
// are the RVAs, and the headers take the first page. Writable and
// executable at once, thread-local, or carrying dynamic relocations: no PE
// section can hold that, so the input is refused.
#include "layout.h"

#include <algorithm>

#include "bytes.h"
#include "error.h"

namespace elf2pe {
namespace {

// RVAs and sizes are 32-bit; a page is kept free above the sections for .reloc.
constexpr uint64_t IMAGE_END_LIMIT = 0x100000000 - PAGE_SIZE;

std::string Describe(const elf::Section &S) {
  return "section " + (S.Name.empty() ? std::string("(unnamed)") : S.Name) + " at " +
         Hex(S.Address);
}

Kind KindOf(const elf::Section &S) {
  uint64_t WriteExecute = elf::SHF_WRITE | elf::SHF_EXECINSTR;
  if ((S.Flags & WriteExecute) == WriteExecute) {
    throw Error(Describe(S) + " is both writable and executable");
  }
  if (S.Flags & elf::SHF_TLS) {
    throw Error(Describe(S) + " is thread-local, which EFI has no place for");
  }
  if (S.Type == elf::SHT_RELA || S.Type == elf::SHT_REL) {
    throw Error(Describe(S) + " holds dynamic relocations: link static, not PIE");
  }
  if (S.Name == ".sbat") {
    return Kind::Sbat;
  }
  if (S.Type == elf::SHT_NOBITS) {
    return Kind::Zero;
  }
  if (S.Flags & elf::SHF_EXECINSTR) {
    return Kind::Code;
  }
  return S.Flags & elf::SHF_WRITE ? Kind::Data : Kind::ReadOnly;
}

// The sections that are loaded, in address order. A .sbat that is not
// loaded would be lost: it is refused.
std::vector<const elf::Section *> Loaded(const elf::File &F) {
  std::vector<const elf::Section *> All;
  for (const elf::Section &S : F.Sections) {
    if (!(S.Flags & elf::SHF_ALLOC)) {
      if (S.Name == ".sbat") {
        throw Error("section .sbat is not allocated, so it would not be in the image");
      }
    } else if (S.Size != 0) {
      All.push_back(&S);
    }
  }
  std::stable_sort(All.begin(), All.end(),
                   [](auto *A, auto *B) { return A->Address < B->Address; });
  return All;
}

// Before: the loaded section below S, if any.
void CheckPlace(const elf::Section &S, const elf::Section *Before) {
  uint64_t FreeFrom = Before ? Before->Address + Before->Size : PAGE_SIZE;
  if (S.Address < FreeFrom) {
    throw Error(Describe(S) + " overlaps " +
                (Before ? Describe(*Before) : "the headers, which take the first 4 KiB"));
  }
  if (S.Size > IMAGE_END_LIMIT || S.Address > IMAGE_END_LIMIT - S.Size) {
    throw Error(Describe(S) + " ends past the 4 GiB a PE image can span");
  }
}

// Appends S to the image: to its last section if S continues that one's
// class, else as a new section, which must start on a page.
void Place(Image &I, const elf::File &F, const elf::Section &S) {
  Kind Type = KindOf(S);
  bool Continues = !I.Sections.empty() && I.Sections.back().Type == Type;
  if (!Continues) {
    if (S.Address % PAGE_SIZE != 0) {
      throw Error(Describe(S) + " does not start on a 4 KiB page");
    }
    I.Sections.push_back({Type, uint32_t(S.Address), 0, {}});
  }
  Section &P = I.Sections.back();
  P.VirtualSize = uint32_t(S.Address + S.Size - P.Rva);
  if (Type != Kind::Zero) {
    std::span<const uint8_t> Bytes = elf::Contents(F, S);
    P.Data.resize(S.Address - P.Rva);
    P.Data.insert(P.Data.end(), Bytes.begin(), Bytes.end());
  }
}

void CheckEntry(const Image &I, uint64_t Entry) {
  for (const Section &S : I.Sections) {
    if (S.Type == Kind::Code && Entry >= S.Rva && Entry - S.Rva < S.VirtualSize) {
      return;
    }
  }
  throw Error("entry point " + Hex(Entry) + " is not in code");
}

} // namespace

Image Layout(const elf::File &F) {
  Image I{uint32_t(F.Entry), {}};
  const elf::Section *Before = nullptr;
  for (const elf::Section *S : Loaded(F)) {
    CheckPlace(*S, Before);
    Place(I, F, *S);
    Before = S;
  }
  CheckEntry(I, F.Entry);
  return I;
}

} // namespace elf2pe
