// SPDX-License-Identifier: MIT
// The LoongArch ELF psABI's relocation types, and what each asks of a loader.
// A PCALA_LO12 is the low 12 bits of an address, not of a distance: it holds
// because a loader moves an image by whole pages (its 4 KiB section
// alignment), as the pcalau12i beside it expects. The stack-machine types of
// the first psABI (SOP_*) are not here: no linker of the ELF route emits
// them, and they are refused as unknown.
#include "loongarch64_relocations.h"

namespace elf2pe {
namespace {

// Any number not here is refused too.
constexpr RelocationType TYPES[] = {
    {0, "R_LARCH_NONE", Need::Nothing},
    {1, "R_LARCH_32", Need::Impossible},
    {2, "R_LARCH_64", Need::Dir64},
    {3, "R_LARCH_RELATIVE", Need::Impossible},
    {4, "R_LARCH_COPY", Need::Impossible},
    {5, "R_LARCH_JUMP_SLOT", Need::Impossible},
    {6, "R_LARCH_TLS_DTPMOD32", Need::Impossible},
    {7, "R_LARCH_TLS_DTPMOD64", Need::Impossible},
    {8, "R_LARCH_TLS_DTPREL32", Need::Impossible},
    {9, "R_LARCH_TLS_DTPREL64", Need::Impossible},
    {10, "R_LARCH_TLS_TPREL32", Need::Impossible},
    {11, "R_LARCH_TLS_TPREL64", Need::Impossible},
    {12, "R_LARCH_IRELATIVE", Need::Impossible},
    {13, "R_LARCH_TLS_DESC32", Need::Impossible},
    {14, "R_LARCH_TLS_DESC64", Need::Impossible},
    {20, "R_LARCH_MARK_LA", Need::Nothing},
    {21, "R_LARCH_MARK_PCREL", Need::Nothing},
    {47, "R_LARCH_ADD8", Need::Nothing},
    {48, "R_LARCH_ADD16", Need::Nothing},
    {49, "R_LARCH_ADD24", Need::Nothing},
    {50, "R_LARCH_ADD32", Need::Nothing},
    {51, "R_LARCH_ADD64", Need::Nothing},
    {52, "R_LARCH_SUB8", Need::Nothing},
    {53, "R_LARCH_SUB16", Need::Nothing},
    {54, "R_LARCH_SUB24", Need::Nothing},
    {55, "R_LARCH_SUB32", Need::Nothing},
    {56, "R_LARCH_SUB64", Need::Nothing},
    {64, "R_LARCH_B16", Need::Nothing},
    {65, "R_LARCH_B21", Need::Nothing},
    {66, "R_LARCH_B26", Need::Nothing},
    {67, "R_LARCH_ABS_HI20", Need::Impossible},
    {68, "R_LARCH_ABS_LO12", Need::Impossible},
    {69, "R_LARCH_ABS64_LO20", Need::Impossible},
    {70, "R_LARCH_ABS64_HI12", Need::Impossible},
    {71, "R_LARCH_PCALA_HI20", Need::Nothing},
    {72, "R_LARCH_PCALA_LO12", Need::Nothing},
    {73, "R_LARCH_PCALA64_LO20", Need::Nothing},
    {74, "R_LARCH_PCALA64_HI12", Need::Nothing},
    {75, "R_LARCH_GOT_PC_HI20", Need::Impossible},
    {76, "R_LARCH_GOT_PC_LO12", Need::Impossible},
    {77, "R_LARCH_GOT64_PC_LO20", Need::Impossible},
    {78, "R_LARCH_GOT64_PC_HI12", Need::Impossible},
    {79, "R_LARCH_GOT_HI20", Need::Impossible},
    {80, "R_LARCH_GOT_LO12", Need::Impossible},
    {81, "R_LARCH_GOT64_LO20", Need::Impossible},
    {82, "R_LARCH_GOT64_HI12", Need::Impossible},
    {83, "R_LARCH_TLS_LE_HI20", Need::Impossible},
    {84, "R_LARCH_TLS_LE_LO12", Need::Impossible},
    {85, "R_LARCH_TLS_LE64_LO20", Need::Impossible},
    {86, "R_LARCH_TLS_LE64_HI12", Need::Impossible},
    {87, "R_LARCH_TLS_IE_PC_HI20", Need::Impossible},
    {88, "R_LARCH_TLS_IE_PC_LO12", Need::Impossible},
    {89, "R_LARCH_TLS_IE64_PC_LO20", Need::Impossible},
    {90, "R_LARCH_TLS_IE64_PC_HI12", Need::Impossible},
    {91, "R_LARCH_TLS_IE_HI20", Need::Impossible},
    {92, "R_LARCH_TLS_IE_LO12", Need::Impossible},
    {93, "R_LARCH_TLS_IE64_LO20", Need::Impossible},
    {94, "R_LARCH_TLS_IE64_HI12", Need::Impossible},
    {95, "R_LARCH_TLS_LD_PC_HI20", Need::Impossible},
    {96, "R_LARCH_TLS_LD_HI20", Need::Impossible},
    {97, "R_LARCH_TLS_GD_PC_HI20", Need::Impossible},
    {98, "R_LARCH_TLS_GD_HI20", Need::Impossible},
    {99, "R_LARCH_32_PCREL", Need::Nothing},
    {100, "R_LARCH_RELAX", Need::Nothing},
    {102, "R_LARCH_ALIGN", Need::Nothing},
    {103, "R_LARCH_PCREL20_S2", Need::Nothing},
    {105, "R_LARCH_ADD6", Need::Nothing},
    {106, "R_LARCH_SUB6", Need::Nothing},
    {107, "R_LARCH_ADD_ULEB128", Need::Nothing},
    {108, "R_LARCH_SUB_ULEB128", Need::Nothing},
    {109, "R_LARCH_64_PCREL", Need::Nothing},
    {110, "R_LARCH_CALL36", Need::Nothing},
    {111, "R_LARCH_TLS_DESC_PC_HI20", Need::Impossible},
    {112, "R_LARCH_TLS_DESC_PC_LO12", Need::Impossible},
    {113, "R_LARCH_TLS_DESC64_PC_LO20", Need::Impossible},
    {114, "R_LARCH_TLS_DESC64_PC_HI12", Need::Impossible},
    {115, "R_LARCH_TLS_DESC_HI20", Need::Impossible},
    {116, "R_LARCH_TLS_DESC_LO12", Need::Impossible},
    {117, "R_LARCH_TLS_DESC64_LO20", Need::Impossible},
    {118, "R_LARCH_TLS_DESC64_HI12", Need::Impossible},
    {119, "R_LARCH_TLS_DESC_LD", Need::Impossible},
    {120, "R_LARCH_TLS_DESC_CALL", Need::Impossible},
    {121, "R_LARCH_TLS_LE_HI20_R", Need::Impossible},
    {122, "R_LARCH_TLS_LE_ADD_R", Need::Impossible},
    {123, "R_LARCH_TLS_LE_LO12_R", Need::Impossible},
    {124, "R_LARCH_TLS_LD_PCREL20_S2", Need::Impossible},
    {125, "R_LARCH_TLS_GD_PCREL20_S2", Need::Impossible},
    {126, "R_LARCH_TLS_DESC_PCREL20_S2", Need::Impossible},
};

} // namespace

RelocationTable Loongarch64Relocations() {
  // The rows ascend by type number but have gaps, so a row's position is not its type: the row
  // after 14 is 20, at index 15. A row must be found by its number. Two cases show why Nothing
  // holds at a load address of 0x200000. An ADD and SUB pair storing 0x5010 - 0x5000 gives 0x10,
  // and 0x205010 - 0x205000 gives 0x10 again, since the base cancels out. The low 12 bits of
  // 0x5678 are 0x678, as they are for 0x205678. R_LARCH_32 has no such luck: its whole address
  // changes with the base, and Dir64 covers only 64-bit words.
  return TYPES;
}

} // namespace elf2pe
