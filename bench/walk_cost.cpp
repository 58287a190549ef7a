// SPDX-License-Identifier: MIT
// walk_cost root|nested N: one dirlist run against the simulated firmware,
// over a root of N files or over one directory holding N files, for
// callgrind to count. Prints the firmware calls the run made.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dirlist.h"
#include "simulator.h"

int main(int Argc, char **Argv) {
  if (Argc != 3 ||
      (std::strcmp(Argv[1], "root") != 0 && std::strcmp(Argv[1], "nested") != 0)) {
    std::fprintf(stderr, "usage: walk_cost root|nested N\n");
    return 2;
  }
  bool Nested = std::strcmp(Argv[1], "nested") == 0;
  long Count = std::atol(Argv[2]);

  sim::Firmware Fw;
  Fw.KeepCalls = false;
  int Directory =
      Nested ? Fw.Tree.AddDirectory(sim::Volume::ROOT, u"files") : sim::Volume::ROOT;
  for (long I = 0; I < Count; I++) {
    // Names of 12 units, sizes across the units.
    std::string Name = "file" + std::to_string(100000000 + I);
    Fw.Tree.AddFile(Directory, std::u16string(Name.begin(), Name.end()),
                    static_cast<UINT64>(I) * 7919 % (1ULL << 31));
  }
  EFI_STATUS Status = ListingMain(nullptr, Fw.SystemTable());
  Fw.Finish();
  std::printf("status %llu output_calls %zu other_calls %llu breaches %zu\n",
              static_cast<unsigned long long>(Status), Fw.Output().size(),
              static_cast<unsigned long long>(Fw.CallCount()), Fw.Breaches().size());
  return Status == EFI_SUCCESS && Fw.Breaches().empty() ? 0 : 1;
}
