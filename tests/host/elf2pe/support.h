// SPDX-License-Identifier: MIT
// Shared by elf2pe's tests: the section characteristics a PE file must show,
// the converter's answer as text, and a small program to convert.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "convert.h"
#include "elf_writer.h"
#include "error.h"
#include "pe_reader.h"

constexpr uint32_t TEXT = 0x60000020;  // code, execute, read
constexpr uint32_t RDATA = 0x40000040; // initialised data, read
constexpr uint32_t DATA = 0xC0000040;  // initialised data, read, write
constexpr uint32_t BSS = 0xC0000080;   // uninitialised data, read, write
constexpr uint32_t RELOC = 0x42000040; // initialised data, read, discardable
constexpr int BASE_RELOCATION_DIRECTORY = 5;
// IMAGE_FILE_MACHINE_RISCV64, the machine the build gives elf2pe for RISC-V
// 64; the tests give it wherever the machine is not what they test.
constexpr uint16_t RISCV64 = 0x5064;

inline std::string HexText(uint64_t Value) {
  char Text[19];
  std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

// The line the converter refuses Elf with; empty if it converts.
inline std::string Refusal(const std::vector<uint8_t> &Elf) {
  try {
    elf2pe::Convert(Elf, RISCV64);
    return "";
  } catch (const elf2pe::Error &E) {
    return E.what();
  }
}

// Code at 0x1000 with one relocation of Type at 0x1004, for the ELF
// machine Machine (RISC-V's if none is given).
inline std::vector<uint8_t> CodeWith(uint32_t Type,
                                     uint16_t Machine = elf_writer::Writer().Machine) {
  elf_writer::Writer Elf;
  Elf.Machine = Machine;
  size_t Text = Elf.Add(
      {".text", elf_writer::A | elf_writer::X, 0x1000, elf_writer::Filled(0x10, 0x11)});
  Elf.Relocate(Text, {{0x1004, Type}});
  return Elf.Bytes();
}

// Bytes then zeros, to a multiple of Alignment.
inline std::vector<uint8_t> Padded(std::vector<uint8_t> Bytes, size_t Alignment) {
  Bytes.resize((Bytes.size() + Alignment - 1) / Alignment * Alignment, 0);
  return Bytes;
}
