// SPDX-License-Identifier: MIT
// A coldreset that powers the platform off instead: the boot tests must
// tell it from a reset.
#include "efi.h"

extern "C" EFI_STATUS EFIAPI PowerOffMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_DEVICE_ERROR;
}
