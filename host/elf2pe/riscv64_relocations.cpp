// SPDX-License-Identifier: MIT
// The RISC-V ELF psABI's relocation types, and what each asks of a loader.
#include "riscv64_relocations.h"

namespace elf2pe {
namespace {

// Any number not here is refused too.
constexpr RelocationType TYPES[] = {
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

} // namespace

// A type may be Need::Nothing only if its value stays right when the whole image moves. Moved by
// 0x10000, a branch or PCREL distance is unchanged, and so is a label difference built by an ADD
// and SUB pair, but the word under R_RISCV_64 must grow by 0x10000: that is Dir64. HI20 and LO12
// split an absolute address across instructions, and R_RISCV_32 holds one in 4 bytes, so neither
// fits an 8-byte patch. GOT types mark the instruction, not the slot that holds the address, so
// the slot could not be found from them.
RelocationTable Riscv64Relocations() {
  return TYPES;
}

} // namespace elf2pe
