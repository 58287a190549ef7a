// SPDX-License-Identifier: MIT
// A dirlist that faults at its first instruction: the boot tests must stop
// at the firmware's exception report instead of waiting for their timeout.
#include "efi.h"

extern "C" EFI_STATUS EFIAPI FaultMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  __builtin_trap();
}
