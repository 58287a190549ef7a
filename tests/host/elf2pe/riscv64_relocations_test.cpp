// SPDX-License-Identifier: MIT
// RISC-V 64's relocation types: those that do not depend on the load
// address are passed over, any other is refused with its name, section and
// offset (the 64-bit absolute address, R_RISCV_64, is relocation_test's).
#include "relocation_types.h"

namespace {

// The machine number in the ELF header, which decides whose relocation numbers apply. It is not
// the PE machine number the converter is given for its output, so the two cannot be swapped.
constexpr uint16_t EM_RISCV = 243;

// PC-relative, label differences, linker hints.
INSTANTIATE_TEST_SUITE_P(Riscv64, Elf2PePassedOver,
                         ::testing::ValuesIn(TypesOf(
                             EM_RISCV,
                             {{0, "R_RISCV_NONE"},          {16, "R_RISCV_BRANCH"},
                              {17, "R_RISCV_JAL"},          {18, "R_RISCV_CALL"},
                              {19, "R_RISCV_CALL_PLT"},     {23, "R_RISCV_PCREL_HI20"},
                              {24, "R_RISCV_PCREL_LO12_I"}, {25, "R_RISCV_PCREL_LO12_S"},
                              {33, "R_RISCV_ADD8"},         {34, "R_RISCV_ADD16"},
                              {35, "R_RISCV_ADD32"},        {36, "R_RISCV_ADD64"},
                              {37, "R_RISCV_SUB8"},         {38, "R_RISCV_SUB16"},
                              {39, "R_RISCV_SUB32"},        {40, "R_RISCV_SUB64"},
                              {43, "R_RISCV_ALIGN"},        {44, "R_RISCV_RVC_BRANCH"},
                              {45, "R_RISCV_RVC_JUMP"},     {51, "R_RISCV_RELAX"},
                              {52, "R_RISCV_SUB6"},         {53, "R_RISCV_SET6"},
                              {54, "R_RISCV_SET8"},         {55, "R_RISCV_SET16"},
                              {56, "R_RISCV_SET32"},        {57, "R_RISCV_32_PCREL"},
                              {59, "R_RISCV_PLT32"},        {60, "R_RISCV_SET_ULEB128"},
                              {61, "R_RISCV_SUB_ULEB128"}})),
                         TypeCaseName);

// Samples of types that need a final address or a run-time structure. R_RISCV_32 holds an absolute
// address in 4 bytes, where a DIR64 entry patches 8; R_RISCV_HI20 and the LO12 pair split one
// across instructions; the GOT and TLS types rely on tables or thread storage. 13 and 192 stand
// for numbers without a name: they must be refused too, as "relocation of unknown type (13) at
// .text+0x4 depends on the load address". A type newly passed over by the converter therefore
// belongs in the list above, and must leave this one if it is here.
INSTANTIATE_TEST_SUITE_P(Riscv64, Elf2PeRefused,
                         ::testing::ValuesIn(TypesOf(EM_RISCV,
                                                     {{1, "R_RISCV_32"},
                                                      {3, "R_RISCV_RELATIVE"},
                                                      {5, "R_RISCV_JUMP_SLOT"},
                                                      {11, "R_RISCV_TLS_TPREL64"},
                                                      {20, "R_RISCV_GOT_HI20"},
                                                      {22, "R_RISCV_TLS_GD_HI20"},
                                                      {26, "R_RISCV_HI20"},
                                                      {27, "R_RISCV_LO12_I"},
                                                      {28, "R_RISCV_LO12_S"},
                                                      {29, "R_RISCV_TPREL_HI20"},
                                                      {41, "R_RISCV_GOT32_PCREL"},
                                                      {46, "R_RISCV_RVC_LUI"},
                                                      {58, "R_RISCV_IRELATIVE"},
                                                      {62, "R_RISCV_TLSDESC_HI20"},
                                                      {13, "of unknown type"},
                                                      {192, "of unknown type"}})),
                         TypeCaseName);

} // namespace
