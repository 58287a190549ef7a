/* SPDX-License-Identifier: MIT */
/* The layout elf2pe turns into a PE image: linked at 0, so that addresses
   are RVAs, with the first page left to the PE headers. Each kind of
   section starts on a 4 KiB page, as the PE section alignment wants, and
   keeps its own page protection; .sbat is kept whole although nothing refers
   to it. For ld.lld -static -nostdlib --gc-sections -q (the relocations,
   for elf2pe). */
OUTPUT_ARCH(loongarch)

SECTIONS {
  . = 0x1000;
  .text : { *(.text .text.*) }
  .rdata ALIGN(0x1000) : { *(.rodata .rodata.*) }
  .sbat ALIGN(0x1000) : { KEEP(*(.sbat)) }
  .data ALIGN(0x1000) : { *(.data .data.*) }
  .bss ALIGN(0x1000) : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
