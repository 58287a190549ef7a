// SPDX-License-Identifier: MIT
// Running a host program from its tests: a folder of its own for each test,
// files written into it and read back, and the program's exit status and
// standard error.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace host_test {

// The file's bytes; none if it cannot be read.
inline std::vector<uint8_t> ReadFile(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path &Path,
                      const std::vector<uint8_t> &Bytes) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(Bytes.data()), std::streamsize(Bytes.size()));
}

// A test with a folder of its own, made before it and removed after.
class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string Template = ::testing::TempDir() + "host_test.XXXXXX";
    ASSERT_NE(mkdtemp(Template.data()), nullptr)
        << "no folder in " << ::testing::TempDir();
    Dir = Template;
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // Runs the shell command line Command in Dir: its exit status, and its
  // standard error in Errors.
  int Run(const std::string &Command) {
    std::filesystem::path Stderr = Dir / ".stderr";
    int Status = std::system(
        ("cd '" + Dir.string() + "' && " + Command + " 2>'" + Stderr.string() + "'")
            .c_str());
    std::vector<uint8_t> Text = ReadFile(Stderr);
    Errors.assign(Text.begin(), Text.end());
    std::filesystem::remove(Stderr);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

  std::filesystem::path Dir;
  std::string Errors;
};

} // namespace host_test
