// Helpers shared by the unit tests.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "dirlist.h"
#include "firmware.h"

inline std::u16string Units(size_t Count, char16_t Unit = u'x') {
  return std::u16string(Count, Unit);
}

inline std::string Spaces(size_t Count) {
  return std::string(Count, ' ');
}

inline std::u16string Widen(const std::string &Text) {
  return std::u16string(Text.begin(), Text.end());
}

// A fresh simulated firmware per test; any ownership breach fails the test.
class FirmwareTest : public ::testing::Test {
protected:
  void TearDown() override {
    Fw.Finish();
    EXPECT_THAT(Fw.Breaches(), ::testing::IsEmpty());
  }

  EFI_STATUS RunListing() { return ListingMain(nullptr, Fw.SystemTable()); }
  std::string Screen() const { return sim::Ascii(Fw.Screen()); }
  // For the output routines, which need only the console.
  void UseConsole() { gSystemTable = Fw.SystemTable(); }

  sim::Firmware Fw;
};
