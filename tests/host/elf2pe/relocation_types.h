// SPDX-License-Identifier: MIT
// The tests of an architecture's relocation types, which its own file
// (ARCH_relocations_test.cpp) instantiates with its types: one passed over
// leaves no trace, one refused is named with its section and offset.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TypeCase {
  uint16_t Machine; // the ELF machine whose type it is
  uint32_t Number;
  const char *Name; // "of unknown type" for a number the table lacks
};

// Machine's types, given as number and name, as test parameters.
std::vector<TypeCase>
TypesOf(uint16_t Machine, const std::vector<std::pair<uint32_t, const char *>> &Types);

// A case's name: the type's, or UnknownN.
std::string TypeCaseName(const ::testing::TestParamInfo<TypeCase> &Info);

class Elf2PePassedOver : public ::testing::TestWithParam<TypeCase> {};
class Elf2PeRefused : public ::testing::TestWithParam<TypeCase> {};
