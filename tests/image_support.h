// SPDX-License-Identifier: MIT
// What the image tests share: the build's manifest, the architectures and
// tools it names (from the architecture table of the build), and a fixture
// that reads one built image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "pe/pe_image.h"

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

// The words of Key's value in the manifest.
inline std::vector<std::string> ManifestList(const std::string &Key) {
  std::vector<std::string> Words;
  std::istringstream List(ManifestValue(Key));
  for (std::string Word; List >> Word;) {
    Words.push_back(Word);
  }
  return Words;
}

// An architecture, with the machine number and the optional header's magic
// its images must carry; 0 for one the manifest does not give as it should.
struct Target {
  std::string Arch;
  uint16_t Machine, Magic;
};

inline void PrintTo(const Target &T, std::ostream *Out) {
  *Out << T.Arch;
}

// "0x" and four hex digits, as the table writes a machine number; else 0.
inline uint16_t MachineNumber(const std::string &Text) {
  char *End = nullptr;
  unsigned long Value = std::strtoul(Text.c_str(), &End, 16);
  bool Written = Text.size() == 6 && Text.compare(0, 2, "0x") == 0 && *End == '\0';
  return Written ? static_cast<uint16_t>(Value) : 0;
}

inline uint16_t FormatMagic(const std::string &Format) {
  return Format == "PE32+" ? PE32_PLUS : Format == "PE32" ? PE32 : 0;
}

// Every architecture the build makes images for, in the table's order.
inline std::vector<Target> Targets() {
  std::vector<Target> Found;
  for (const std::string &Arch : ManifestList("arches")) {
    Found.push_back({Arch, MachineNumber(ManifestValue("arch." + Arch + ".pe_machine")),
                     FormatMagic(ManifestValue("arch." + Arch + ".pe_format"))});
  }
  return Found;
}

inline std::vector<std::string> Tools() {
  return ManifestList("tools");
}

inline std::string ImagePath(const Target &T, const std::string &Tool) {
  return ManifestValue("image." + T.Arch + "." + Tool);
}

// One built image, of the architecture and tool of the parameter.
class BuiltImageTest : public ::testing::TestWithParam<std::tuple<Target, std::string>> {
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
  return ::testing::Combine(::testing::ValuesIn(Targets()), ::testing::ValuesIn(Tools()));
}

inline std::string
ImageName(const ::testing::TestParamInfo<BuiltImageTest::ParamType> &Info) {
  return std::get<1>(Info.param) + "_" + std::get<0>(Info.param).Arch;
}
