// SPDX-License-Identifier: MIT
// coldreset's entry point, as the firmware calls it.
#pragma once

#include "efi.h"

extern "C" EFI_STATUS EFIAPI ResetMain(EFI_HANDLE ImageHandle,
                                       EFI_SYSTEM_TABLE *SystemTable);
