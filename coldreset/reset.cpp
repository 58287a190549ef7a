// SPDX-License-Identifier: MIT
// coldreset: an immediate cold reset of the platform, and nothing else.
#include "coldreset.h"

extern "C" EFI_STATUS EFIAPI ResetMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  SystemTable->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  // Reaching this line means the reset did not happen.
  return EFI_DEVICE_ERROR;
}
