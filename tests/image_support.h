// SPDX-License-Identifier: MIT
// What the image tests share: the architectures they know, the build's
// manifest, and a fixture that reads one built image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>

#include "pe/pe_image.h"

constexpr uint16_t MACHINE_AMD64 = 0x8664, MACHINE_ARM64 = 0xAA64, MACHINE_I386 = 0x14C;
constexpr uint16_t MACHINE_ARMTHUMB_MIXED = 0x1C2, MACHINE_RISCV64 = 0x5064;

struct Target {
  std::string Arch;
  uint16_t Machine, Magic;
};

inline void PrintTo(const Target &T, std::ostream *Out) {
  *Out << T.Arch;
}

inline const Target TARGETS[] = {{"x64", MACHINE_AMD64, PE32_PLUS},
                                 {"aa64", MACHINE_ARM64, PE32_PLUS},
                                 {"ia32", MACHINE_I386, PE32},
                                 {"arm", MACHINE_ARMTHUMB_MIXED, PE32},
                                 {"riscv64", MACHINE_RISCV64, PE32_PLUS}};
inline const char *const TOOLS[] = {"dirlist", "coldreset"};

// The value of Key in the build's manifest, or "" if it has none.
inline std::string ManifestValue(const std::string &Key) {
  std::ifstream In(MANIFEST);
  for (std::string Line; std::getline(In, Line);) {
    if (Line.compare(0, Key.size() + 1, Key + "=") == 0) {
      return Line.substr(Key.size() + 1);
    }
  }
  return "";
}

inline std::string ImagePath(const Target &T, const std::string &Tool) {
  return ManifestValue("image." + T.Arch + "." + Tool);
}

// One built image, of the architecture and tool of the parameter.
class BuiltImageTest : public ::testing::TestWithParam<std::tuple<Target, const char *>> {
protected:
  void SetUp() override {
    std::string Path = ImagePath(Arch(), Tool());
    ASSERT_FALSE(Path.empty()) << "the manifest names no such image";
    File = ReadFile(Path);
    ASSERT_TRUE(IsPeImage(File)) << Path << ": no PE image built";
    I = ParseImage(File);
  }
  const Target &Arch() const { return std::get<0>(GetParam()); }
  std::string Tool() const { return std::get<1>(GetParam()); }
  Bytes File;
  Image I;
};

inline auto EveryImage() {
  return ::testing::Combine(::testing::ValuesIn(TARGETS), ::testing::ValuesIn(TOOLS));
}

inline std::string
ImageName(const ::testing::TestParamInfo<BuiltImageTest::ParamType> &Info) {
  return std::string(std::get<1>(Info.param)) + "_" + std::get<0>(Info.param).Arch;
}
