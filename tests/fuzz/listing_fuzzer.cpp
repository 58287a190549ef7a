// SPDX-License-Identifier: MIT
// Runs dirlist against a simulated firmware built from the fuzz input: the
// tree's shape (loops and cross-links too), names, sizes, attributes, a
// status for each firmware call and records that are not whole. On every
// input it checks ownership, and the status and every console text against
// the model of the report.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dirlist.h"
#include "report_model.h"
#include "simulator.h"

namespace {

// Turns one fuzz input into a simulated firmware, runs ListingMain on it and aborts on the first
// difference from what the model expects. FuzzedDataProvider hands out the input piece by piece,
// so the order of the draws decides what a saved input means. BuildTree must run before
// BuildFaults, which picks directories and entry names from the finished tree. The same tree and
// faults then feed both the run and ExpectedReport.
constexpr int MAX_DIRECTORIES = 8;
constexpr int MAX_ENTRIES = 8;
constexpr size_t LONGEST_NAME = 600; // units; the record holds 471 at most
constexpr int MAX_FAULTS = 8;

// Aborting is what libFuzzer counts as a crash, so the input that led here is kept for replay.
[[noreturn]] void Die(const std::string &What) {
  std::fprintf(stderr, "listing fuzzer: %s\n", What.c_str());
  std::abort();
}

// Of the 256 choices, 160 give an error with code 0 to 31, so 35 becomes error 3. The next 80 give
// 0 to 4, and the last 16 draw a full 64-bit value.
EFI_STATUS Status(FuzzedDataProvider &In) {
  UINT8 Choice = In.ConsumeIntegral<UINT8>();
  if (Choice < 160) {
    return EFI_ERROR_BIT | (Choice % 32);
  }
  if (Choice < 240) {
    return Choice % 5; // success or a warning
  }
  return In.ConsumeIntegral<UINT64>();
}

std::u16string Name(FuzzedDataProvider &In) {
  static const char16_t *const COMMON[] = {u".", u"..", u"...", u".x", u"..x", u""};
  UINT8 Choice = In.ConsumeIntegral<UINT8>();
  if (Choice < 6 * 16) {
    return COMMON[Choice % 6];
  }
  size_t Length = Choice < 200 ? In.ConsumeIntegralInRange<size_t>(0, 12)
                               : In.ConsumeIntegralInRange<size_t>(0, LONGEST_NAME);
  // Units start at 1, so no name holds a NUL that would end it early.
  char16_t Unit = In.ConsumeIntegralInRange<char16_t>(1, 0xFFFF);
  std::u16string Text(Length, Unit);
  // With length 5 and unit 'a', drawing 'b' and then stopping gives "baaaa".
  for (char16_t &U : Text) {
    if (In.ConsumeBool()) {
      break; // the rest repeats the last unit: long names stay cheap
    }
    U = In.ConsumeIntegralInRange<char16_t>(1, 0xFFFF);
  }
  return Text;
}

void BuildTree(FuzzedDataProvider &In, sim::Volume &Tree) {
  int Count = In.ConsumeIntegralInRange(1, MAX_DIRECTORIES);
  // All directories exist before the first entry is added, so an entry can lead to a later
  // directory, an earlier one or its own.
  while (static_cast<int>(Tree.Directories.size()) < Count) {
    Tree.AddEmptyDirectory();
  }
  for (int D = 0; D < Count; D++) {
    int Entries = In.ConsumeIntegralInRange(0, MAX_ENTRIES);
    for (int E = 0; E < Entries; E++) {
      sim::Entry Item;
      Item.Name = Name(In);
      UINT8 Kind = In.ConsumeIntegral<UINT8>();
      Item.Attribute = (Kind & 1) ? In.ConsumeIntegral<UINT64>() : EFI_FILE_ARCHIVE;
      // The directory bit follows Kind alone, even over a random attribute. The link below is
      // drawn independently of it, so a plain file may carry one and a directory may lack one.
      Item.Attribute = (Kind & 2) ? Item.Attribute | EFI_FILE_DIRECTORY
                                  : Item.Attribute & ~EFI_FILE_DIRECTORY;
      if (Kind & 4) {
        Item.Directory = In.ConsumeIntegralInRange(0, Count - 1);
      }
      Item.FileSize = (Kind & 8) ? In.ConsumeIntegral<UINT64>()
                                 : In.ConsumeIntegralInRange<UINT64>(0, 5000);
      Tree.AddEntry(D, Item);
    }
  }
}

sim::BadRecord BadRecord(FuzzedDataProvider &In) {
  switch (In.ConsumeIntegralInRange(0, 2)) {
  case 0:
    // In UEFI a directory read of zero bytes means the end of the directory, so short sizes start
    // at 1.
    return {sim::BadRecord::SHORT, In.ConsumeIntegralInRange<UINTN>(1, 81)};
  case 1:
    return {sim::BadRecord::OVERSIZED,
            In.ConsumeIntegralInRange<UINTN>(ENTRY_BUFFER_SIZE + 1, ~UINTN{0})};
  default:
    return {sim::BadRecord::UNTERMINATED};
  }
}

// Draws up to eight faults. A kind drawn twice for the same key keeps the later value. BuildTree
// makes at least one directory, which keeps the range up to Directories - 1 valid.
void BuildFaults(FuzzedDataProvider &In, const sim::Volume &Tree, sim::Faults &Fail) {
  int Count = In.ConsumeIntegralInRange(0, MAX_FAULTS);
  int Directories = static_cast<int>(Tree.Directories.size());
  auto Place = [&] {
    int D = In.ConsumeIntegralInRange(0, Directories - 1);
    // MAX_ENTRIES itself is in range: index 8 is one past the last of eight entries.
    return sim::Place{D, In.ConsumeIntegralInRange<size_t>(0, MAX_ENTRIES)};
  };
  for (int F = 0; F < Count; F++) {
    switch (In.ConsumeIntegralInRange(0, 10)) {
    case 0:
      Fail.LocateProtocol = Status(In);
      break;
    case 1:
      Fail.OpenVolume = Status(In);
      break;
    case 2:
      // The right side of an assignment is evaluated first since C++17, so the status is drawn
      // before the index.
      Fail.AllocatePool[In.ConsumeIntegralInRange(0, 15)] = Status(In);
      break;
    case 3:
      Fail.NullBlock.insert(In.ConsumeIntegralInRange(0, 15));
      break;
    case 4:
      Fail.Read[Place()] = Status(In);
      break;
    case 5: {
      const auto &Entries =
          Tree.Directories[In.ConsumeIntegralInRange(0, Directories - 1)];
      // For an empty directory size() - 1 would wrap round to the largest size_t.
      if (!Entries.empty()) {
        size_t E = In.ConsumeIntegralInRange<size_t>(0, Entries.size() - 1);
        // The key is the name, so entries that share it anywhere in the tree share the fault.
        Fail.Open[Entries[E].Name] = Status(In);
      }
      break;
    }
    case 6:
      Fail.SetPosition = Status(In);
      break;
    case 7:
      Fail.Close = Status(In);
      break;
    case 8:
      Fail.FreePool = Status(In);
      break;
    case 9:
      Fail.Record[Place()] = BadRecord(In);
      break;
    default:
      Fail.OutputString = Status(In);
      break;
    }
  }
}

// The console texts must be the model's, one for one.
void CheckConsole(const std::vector<std::u16string> &Got,
                  const std::vector<std::u16string> &Expected) {
  // Given both ends, mismatch stops at the shorter list, so a missing or an extra text is found
  // too.
  auto [G, E] = std::mismatch(Got.begin(), Got.end(), Expected.begin(), Expected.end());
  if (G != Got.end() || E != Expected.end()) {
    // The call number counts from 0. With three matching texts where four are expected, it says
    // "console call 3: nothing, not" and the fourth text.
    Die("console call " + std::to_string(G - Got.begin()) + ": " +
        (G == Got.end() ? "nothing" : sim::Ascii(*G)) + ", not " +
        (E == Expected.end() ? "nothing" : sim::Ascii(*E)));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  sim::Firmware Fw;
  Fw.KeepCalls = false;
  BuildTree(In, Fw.Tree);
  BuildFaults(In, Fw.Tree, Fw.Fail);

  EFI_STATUS Status = ListingMain(nullptr, Fw.SystemTable());
  // Finish comes after the run and before the breaches are read.
  Fw.Finish();
  for (const std::string &Breach : Fw.Breaches()) {
    Die("ownership: " + Breach);
  }

  sim::Report Expected = sim::ExpectedReport(Fw.Tree, Fw.Fail);
  if (Status != Expected.Status) {
    Die("status " + std::to_string(Status) + ", not " + std::to_string(Expected.Status));
  }
  CheckConsole(Fw.Output(), Expected.Console);
  return 0;
}
