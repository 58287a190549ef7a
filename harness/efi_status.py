# SPDX-License-Identifier: MIT
"""UEFI status words by the standard's names. A status is as wide as the
firmware's word (32 bits on IA32 and ARM32): its top bit marks an error."""

SUCCESS = 0
DEVICE_ERROR = 7  # the code, without the error bit

_ERRORS = ("SUCCESS LOAD_ERROR INVALID_PARAMETER UNSUPPORTED BAD_BUFFER_SIZE BUFFER_TOO_SMALL "
           "NOT_READY DEVICE_ERROR WRITE_PROTECTED OUT_OF_RESOURCES VOLUME_CORRUPTED VOLUME_FULL "
           "NO_MEDIA MEDIA_CHANGED NOT_FOUND ACCESS_DENIED NO_RESPONSE NO_MAPPING TIMEOUT "
           "NOT_STARTED ALREADY_STARTED ABORTED ICMP_ERROR TFTP_ERROR PROTOCOL_ERROR "
           "INCOMPATIBLE_VERSION SECURITY_VIOLATION CRC_ERROR END_OF_MEDIA").split()
_WARNINGS = ("SUCCESS WARN_UNKNOWN_GLYPH WARN_DELETE_FAILURE WARN_WRITE_FAILURE "
             "WARN_BUFFER_TOO_SMALL WARN_STALE_DATA").split()


def error(code):
    """The 64-bit error status of CODE."""
    return (1 << 63) | code


def is_error(status):
    # Bit 31 or above: the top bit of a 32- or a 64-bit word, whose codes
    # are far smaller.
    return status >> 31 != 0


def code(status):
    return status & 0xFFFF


def name(status):
    """For example "EFI_NOT_FOUND (0x800000000000000E)"."""
    names, kind = (_ERRORS, "error") if is_error(status) else (_WARNINGS, "warning")
    number = code(status)
    known = names[number] if number < len(names) else f"{kind} {number}"
    return f"EFI_{known} (0x{status:X})"
