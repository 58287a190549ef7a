// SPDX-License-Identifier: MIT
// Helpers shared by the unit tests.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "dirlist.h"
#include "report_model.h"
#include "simulator.h"

inline std::u16string Units(size_t Count, char16_t Unit = u'x') {
  return std::u16string(Count, Unit);
}

inline std::string Spaces(size_t Count) {
  return std::string(Count, ' ');
}

inline std::u16string Widen(const std::string &Text) {
  return std::u16string(Text.begin(), Text.end());
}

// A parameterized case's name in the test's name (and CTest's): its Name
// member, the same on every run, which a printed value need not be.
inline constexpr auto CaseName = [](const auto &Info) {
  return std::string(Info.param.Name);
};

// A fresh simulated firmware per test; any ownership breach fails the test.
class FirmwareTest : public ::testing::Test {
protected:
  void TearDown() override {
    Fw.Finish();
    EXPECT_THAT(Fw.Breaches(), ::testing::IsEmpty());
  }

  // Runs dirlist. Whatever a test expects besides, the model of the report
  // must agree with the tool over the same tree and faults: every test of
  // the listing is a test of the model too.
  EFI_STATUS RunListing() {
    sim::Report Expected = sim::ExpectedReport(Fw.Tree, Fw.Fail);
    EFI_STATUS Status = ListingMain(nullptr, Fw.SystemTable());
    EXPECT_EQ(Status, Expected.Status) << "the tool and the model disagree";
    EXPECT_EQ(Fw.Output(), Expected.Console) << "the tool and the model disagree";
    return Status;
  }
  std::string Screen() const { return sim::Ascii(Fw.Screen()); }
  // For the output routines, which need only the console.
  void UseConsole() { gSystemTable = Fw.SystemTable(); }

  sim::Firmware Fw;
};
