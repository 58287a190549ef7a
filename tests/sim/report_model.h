// SPDX-License-Identifier: MIT
// What dirlist must print and return over a simulated firmware, worked out
// from the rules of the report alone: the layout, the entry filter, the
// walk's failures and bounds, the size field's unit table. It calls nothing
// of the tools, so the unit tests and the fuzzer can hold the tools to it.
#pragma once

#include <string>
#include <vector>

#include "simulator.h"

namespace sim {

struct Report {
  EFI_STATUS Status = EFI_SUCCESS;
  int Count = 0;    // root entries listed
  UINT64 Total = 0; // bytes of the files beneath the root, as far as walked
  std::vector<std::u16string> Console; // every OutputString text, in order
};

// The report over Tree with the faults Fail, as a fresh simulated firmware
// gives it.
Report ExpectedReport(const Volume &Tree, const Faults &Fail);

// The 15 units of the size field of ByteCount.
std::u16string ExpectedSizeField(UINT64 ByteCount);

} // namespace sim
