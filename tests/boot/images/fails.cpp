// SPDX-License-Identifier: MIT
// A dirlist that fails at once, printing nothing: the GRUB entry must say
// that it ended with an error, where a run that succeeds has finished.
#include "efi.h"

extern "C" EFI_STATUS EFIAPI FailsMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return EFI_DEVICE_ERROR;
}
