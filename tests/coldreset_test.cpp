// SPDX-License-Identifier: MIT
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

#include "coldreset.h"
#include "support.h"

namespace {

static_assert(std::is_same_v<decltype(&ResetMain), EFI_IMAGE_ENTRY_POINT>,
              "the firmware calls ResetMain as an image entry point");

using ::testing::ElementsAre;

// Three pages, the middle one readable: a table placed at its start or end
// has every member outside a window in memory that faults when read.
class GuardedPages {
public:
  GuardedPages() {
    Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    Base = static_cast<UINT8 *>(
        mmap(nullptr, 3 * Page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(Base + Page, Page, PROT_READ | PROT_WRITE);
  }
  ~GuardedPages() { munmap(Base, 3 * Page); }
  // A table whose bytes from Offset on lie in the readable page, or whose
  // bytes before End do.
  UINT8 *StartingAt(size_t Offset) { return Base + Page - Offset; }
  UINT8 *EndingAt(size_t End) { return Base + 2 * Page - End; }
  // Where a followed pointer or a called slot faults.
  VOID *Fault() { return Base; }

private:
  size_t Page;
  UINT8 *Base;
};

// Fills the readable pointer slots of a table with the faulting address.
template <typename Table>
void PoisonSlots(Table *T, size_t From, size_t To, VOID *Fault) {
  for (size_t Offset = From; Offset < To; Offset += sizeof(VOID *)) {
    std::memcpy(reinterpret_cast<UINT8 *>(T) + Offset, &Fault, sizeof Fault);
  }
}

struct Layout {
  const char *Name;
  bool MembersBeforeFault; // else the members after the one used fault
  EFI_HANDLE ImageHandle;
};

// The tables lie against unreadable pages, and ResetSystem is the simulated
// firmware's, which records every call of every service.
class ResetMainTest : public FirmwareTest, public ::testing::WithParamInterface<Layout> {
protected:
  GuardedPages SystemPages, RuntimePages;
};

TEST_P(ResetMainTest, ResetsOnceTouchingNothingElse) {
  constexpr size_t RT = __builtin_offsetof(EFI_SYSTEM_TABLE, RuntimeServices);
  constexpr size_t RESET = __builtin_offsetof(EFI_RUNTIME_SERVICES, ResetSystem);
  EFI_SYSTEM_TABLE *System;
  EFI_RUNTIME_SERVICES *Runtime;
  if (GetParam().MembersBeforeFault) {
    System = reinterpret_cast<EFI_SYSTEM_TABLE *>(SystemPages.StartingAt(RT));
    Runtime = reinterpret_cast<EFI_RUNTIME_SERVICES *>(RuntimePages.StartingAt(RESET));
    PoisonSlots(System, RT + 8, sizeof *System, SystemPages.Fault());
    PoisonSlots(Runtime, RESET + 8, sizeof *Runtime, RuntimePages.Fault());
  } else {
    System = reinterpret_cast<EFI_SYSTEM_TABLE *>(SystemPages.EndingAt(RT + 8));
    Runtime = reinterpret_cast<EFI_RUNTIME_SERVICES *>(RuntimePages.EndingAt(RESET + 8));
    PoisonSlots(System, 0, RT, SystemPages.Fault());
    PoisonSlots(Runtime, 0, RESET, RuntimePages.Fault());
  }
  System->RuntimeServices = Runtime;
  Runtime->ResetSystem = Fw.SystemTable()->RuntimeServices->ResetSystem;

  EFI_STATUS Status = ResetMain(GetParam().ImageHandle, System);

  // Nothing printed, no other service called.
  EXPECT_THAT(Fw.Sequence(), ElementsAre("ResetSystem 0"));
  EXPECT_THAT(Fw.Output(), ::testing::IsEmpty());
  ASSERT_EQ(Fw.Resets().size(), 1u);
  const sim::ResetCall &Reset = Fw.Resets()[0];
  EXPECT_EQ(Reset.Type, EfiResetCold);
  EXPECT_EQ(Reset.Status, EFI_SUCCESS);
  EXPECT_EQ(Reset.DataSize, 0u);
  EXPECT_EQ(Reset.Data, nullptr);
  EXPECT_EQ(Status, EFI_DEVICE_ERROR) << "a reset that came back is no success";
}

INSTANTIATE_TEST_SUITE_P(Layouts, ResetMainTest,
                         ::testing::Values(Layout{"FaultsAfterNullHandle", true, nullptr},
                                           Layout{"FaultsBeforeNullHandle", false,
                                                  nullptr},
                                           Layout{"FaultsAfterSomeHandle", true,
                                                  reinterpret_cast<EFI_HANDLE>(0x1234)},
                                           Layout{"FaultsBeforeLargestHandle", false,
                                                  reinterpret_cast<EFI_HANDLE>(~0ULL)}),
                         CaseName);

} // namespace
