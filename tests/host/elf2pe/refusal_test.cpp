// SPDX-License-Identifier: MIT
// What elf2pe refuses, each with its one line: sections no PE section can
// hold as they are, an entry point outside the code, and files that are
// not an executable of an architecture in its table, or whose section
// headers it cannot use.
#include <gtest/gtest.h>

#include <functional>

#include "support.h"

namespace {

using elf_writer::A;
using elf_writer::Filled;
using elf_writer::TLS;
using elf_writer::W;
using elf_writer::X;

// The base most cases build on: .text fills 0x1000 to 0x102F and becomes section 1 of the file.
// Moving or resizing it changes what the addresses in the cases below test.
void Code(elf_writer::Writer &Elf) {
  Elf.Add({".text", A | X, 0x1000, Filled(0x30, 0x11)});
}

// Build fills an empty writer. Refusal is compared whole, so a case also fails when the file is
// refused for another reason.
struct Case {
  const char *Name;
  std::function<void(elf_writer::Writer &)> Build;
  std::string Refusal; // empty: converts
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, a
// failure would show the struct as raw bytes.
void PrintTo(const Case &C, std::ostream *Out) {
  *Out << C.Name;
}

class Elf2PeSectionRefusal : public ::testing::TestWithParam<Case> {};

TEST_P(Elf2PeSectionRefusal, NamesTheSection) {
  elf_writer::Writer Elf;
  GetParam().Build(Elf);
  EXPECT_EQ(Refusal(Elf.Bytes()), GetParam().Refusal);
}

const Case SECTION_CASES[] = {
    {"WritableAndExecutable",
     [](auto &Elf) {
       // The address is page-aligned and clear of the headers, so the flags alone cause the
       // refusal.
       Elf.Add(elf_writer::Section{".text", W | A | X, 0x1000, Filled(0x10, 0x11)});
     },
     "section .text at 0x1000 is both writable and executable"},
    {"FirstOffAPage",
     [](auto &Elf) {
       // The entry point moves along with the code; left elsewhere, it would be a second fault in
       // the same file.
       Elf.Entry = 0x1800;
       Elf.Add({".text", A | X, 0x1800, Filled(0x10, 0x11)});
     },
     "section .text at 0x1800 does not start on a 4 KiB page"},
    {"NewClassOffAPage",
     [](auto &Elf) {
       // 0x1040 lies past the end of .text at 0x1030, so nothing overlaps. Constants cannot share
       // a page with code, though, while more code may follow at once, as
       // RightAfterTheSectionBefore shows.
       Code(Elf);
       Elf.Add({".rodata", A, 0x1040, Filled(0x10, 0x22)});
     },
     "section .rodata at 0x1040 does not start on a 4 KiB page"},
    {"SbatNeverJoinsTheConstantsBeforeIt",
     [](auto &Elf) {
       // .sbat has the same flags as .rodata and starts right where it ends, 0x2000 + 0x10. Other
       // sections could be joined there, but .sbat has to stay a section of its own and so needs a
       // new page.
       Code(Elf);
       Elf.Add({".rodata", A, 0x2000, Filled(0x10, 0x22)});
       Elf.Add({".sbat", A, 0x2010, Filled(0x10, 0x22)});
     },
     "section .sbat at 0x2010 does not start on a 4 KiB page"},
    {"OnTheHeaders",
     [](auto &Elf) {
       Elf.Entry = 0;
       Elf.Add({".text", A | X, 0, Filled(0x10, 0x11)});
     },
     "section .text at 0x0 overlaps the headers, which take the first 4 KiB"},
    {"OnTheSectionBefore",
     [](auto &Elf) {
       // 0x102F is the last byte of .text, so the two share exactly one byte.
       Code(Elf);
       Elf.Add({".text.more", A | X, 0x102F, Filled(0x10, 0x11)});
     },
     "section .text.more at 0x102f overlaps section .text at 0x1000"},
    {"RightAfterTheSectionBefore",
     [](auto &Elf) {
       // One byte further than the case above: 0x1000 + 0x30 is the first free address, and code
       // following code needs no new page.
       Code(Elf);
       Elf.Add({".text.more", A | X, 0x1030, Filled(0x10, 0x11)});
     },
     ""},
    {"ThreadLocal",
     [](auto &Elf) {
       Code(Elf);
       Elf.Add({".tdata", W | A | TLS, 0x2000, Filled(0x10, 0x22)});
     },
     "section .tdata at 0x2000 is thread-local, which EFI has no place for"},
    {"DynamicRelocations",
     [](auto &Elf) {
       // 24 bytes is the size of one Elf64_Rela entry. The A flag makes the table part of the
       // loaded program, unlike the relocations a linker keeps beside it.
       Code(Elf);
       Elf.Add({".rela.dyn", A, 0x2000, Filled(24, 0), elf_writer::RELA});
     },
     "section .rela.dyn at 0x2000 holds dynamic relocations: link static, not PIE"},
    {"SbatNotLoaded",
     [](auto &Elf) {
       Code(Elf);
       Elf.Add({".sbat", 0, 0, Filled(0x10, 0x22)});
     },
     "section .sbat is not allocated, so it would not be in the image"},
    {"EndingAtTheLastPageLeftForRelocations",
     [](auto &Elf) {
       // 0xFFFFE000 + 0x1000 ends at 0xFFFFF000, which leaves one 4 KiB page below 4 GiB.
       Code(Elf);
       Elf.Zeroed(".bss", 0xFFFFE000, 0x1000);
     },
     ""},
    {"EndingPastIt",
     [](auto &Elf) {
       // One byte more ends at 0xFFFFF001 and reaches into that last page.
       Code(Elf);
       Elf.Zeroed(".bss", 0xFFFFE000, 0x1001);
     },
     "section .bss at 0xffffe000 ends past the 4 GiB a PE image can span"},
    {"SizeBeyondAnyAddress",
     [](auto &Elf) {
       // 0x2000 + ~0ull wraps round to 0x1FFF in 64 bits, so a limit check on the plain sum would
       // let this section through.
       Code(Elf);
       Elf.Zeroed(".bss", 0x2000, ~0ull);
     },
     "section .bss at 0x2000 ends past the 4 GiB a PE image can span"},
};

INSTANTIATE_TEST_SUITE_P(Sections, Elf2PeSectionRefusal,
                         ::testing::ValuesIn(SECTION_CASES),
                         [](const auto &Info) { return Info.param.Name; });

// InCode chooses the expectation: conversion, or a refusal that quotes Entry in hex.
struct EntryCase {
  const char *Name;
  uint64_t Entry;
  bool InCode;
};

class Elf2PeEntryPoint : public ::testing::TestWithParam<EntryCase> {};

TEST_P(Elf2PeEntryPoint, MustBeInCode) {
  elf_writer::Writer Elf;
  Code(Elf); // 0x1000 to 0x1030
  Elf.Add({".rodata", A, 0x2000, Filled(0x10, 0x22)});
  Elf.Entry = GetParam().Entry;
  EXPECT_EQ(Refusal(Elf.Bytes()),
            GetParam().InCode ? ""
                              : "entry point " + HexText(Elf.Entry) + " is not in code");
}

// The cases sit on both sides of each end of .text, whose last byte is 0x1000 + 0x30 - 1 = 0x102F.
// Past4GiB is 0x1000 once cut to 32 bits, so it passes only if the entry point is checked before
// it is narrowed.
INSTANTIATE_TEST_SUITE_P(Entries, Elf2PeEntryPoint,
                         ::testing::Values(EntryCase{"FirstByteOfCode", 0x1000, true},
                                           EntryCase{"LastByteOfCode", 0x102F, true},
                                           EntryCase{"BelowCode", 0xFFF, false},
                                           EntryCase{"OnePastCode", 0x1030, false},
                                           EntryCase{"InConstants", 0x2000, false},
                                           EntryCase{"Past4GiB", 0x100001000, false}),
                         [](const auto &Info) { return Info.param.Name; });

// The file offset of the ELF's section header Index.
uint64_t SectionHeader(const std::vector<uint8_t> &Elf, size_t Index) {
  // Offset 40 of the ELF64 file header holds the table's file offset, and each header takes 64
  // bytes. Index 0 is the null section, so the first section added is 1.
  return Field(Elf, 40, 8) + 64 * Index;
}

// Writes the low Size bytes of Value, lowest first: 40 in 2 bytes becomes 28 00 in hex. An offset
// past the end throws from at() instead of writing outside the vector.
void Patch(std::vector<uint8_t> &Bytes, uint64_t Offset, uint64_t Value, unsigned Size) {
  for (unsigned I = 0; I < Size; I++) {
    Bytes.at(Offset + I) = uint8_t(Value >> (8 * I));
  }
}

// Refusal is a function of the finished bytes because some messages quote offsets that depend on
// how the writer laid the file out.
struct FileCase {
  const char *Name;
  std::function<std::vector<uint8_t>(elf_writer::Writer &)> Make;
  std::function<std::string(const std::vector<uint8_t> &)> Refusal;
};

void PrintTo(const FileCase &C, std::ostream *Out) {
  *Out << C.Name;
}

class Elf2PeFileRefusal : public ::testing::TestWithParam<FileCase> {};

// Make gets a writer that already holds .text. It can change the writer's header values before
// calling Bytes(), or damage the bytes afterwards.
TEST_P(Elf2PeFileRefusal, SaysWhatIsWrong) {
  elf_writer::Writer Elf;
  Code(Elf);
  std::vector<uint8_t> Bytes = GetParam().Make(Elf);
  EXPECT_EQ(Refusal(Bytes), GetParam().Refusal(Bytes));
}

auto Says(std::string Line) {
  return [Line](const std::vector<uint8_t> &) { return Line; };
}

uint64_t Count(const std::vector<uint8_t> &Elf) {
  return Field(Elf, 60, 2); // e_shnum
}

// The writer's file with the file header's field at Offset set to what
// Value gives for the file as written.
auto WithHeaderField(uint64_t Offset, unsigned Size,
                     std::function<uint64_t(const std::vector<uint8_t> &)> Value) {
  // Captures by copy, since the lambda is stored in FILE_CASES and runs long after the parameters
  // are gone.
  return [=](elf_writer::Writer &Elf) {
    std::vector<uint8_t> Bytes = Elf.Bytes();
    // Value reads the file before the patch, which is how NamesLastOfTheTable gets the true
    // section count minus one.
    Patch(Bytes, Offset, Value(Bytes), Size);
    return Bytes;
  };
}

const FileCase FILE_CASES[] = {
    {"Empty", [](auto &) { return std::vector<uint8_t>(); }, Says("not an ELF file")},
    {"PeFile",
     [](auto &) {
       std::vector<uint8_t> Mz = {'M', 'Z'};
       // Padded well beyond the 64 bytes of an ELF header, so the wrong magic is refused and not
       // the length.
       return Padded(Mz, 0x200);
     },
     Says("not an ELF file")},
    {"ShorterThanItsHeader",
     [](auto &Elf) {
       std::vector<uint8_t> Bytes = Elf.Bytes();
       // One byte short of the 64-byte ELF64 file header, with the magic intact.
       Bytes.resize(63);
       return Bytes;
     },
     Says("not an ELF file")},
    {"ThirtyTwoBit",
     [](auto &Elf) {
       Elf.Class = 1;
       return Elf.Bytes();
     },
     Says("not a little-endian 64-bit ELF file")},
    {"BigEndian",
     [](auto &Elf) {
       Elf.ByteOrder = 2;
       return Elf.Bytes();
     },
     Says("not a little-endian 64-bit ELF file")},
    {"X86_64",
     [](auto &Elf) {
       Elf.Machine = 62;
       return Elf.Bytes();
     },
     Says("machine 62 is not RISC-V (243) or LoongArch (258)")},
    {"SharedObject",
     [](auto &Elf) {
       Elf.FileType = 3;
       return Elf.Bytes();
     },
     Says("ELF type 3 is not a static executable (ET_EXEC)")},
    // The section-header table: its count, the index of the names' section
    // within it, and its entries' size.
    {"NoSectionHeaders", WithHeaderField(60, 2, [](const auto &) { return 0; }),
     Says("no usable section headers")},
    {"NamesLastOfTheTable",
     WithHeaderField(62, 2, [](const auto &Bytes) { return Count(Bytes) - 1; }),
     Says("")},
    {"NamesIndexAtTheCount", WithHeaderField(62, 2, Count),
     Says("no usable section headers")},
    {"NamesIndexPastTheCount",
     WithHeaderField(62, 2, [](const auto &) { return 0xFFFF; }),
     Says("no usable section headers")},
    {"EntriesOfElf32", WithHeaderField(58, 2, [](const auto &) { return 40; }),
     Says("no usable section headers")},
    {"EntriesOneByteLong", WithHeaderField(58, 2, [](const auto &) { return 65; }),
     Says("no usable section headers")},
    {"SectionTableCut",
     [](auto &Elf) {
       std::vector<uint8_t> Bytes = Elf.Bytes();
       // The section-header table ends the file, so dropping one byte cuts its last entry. The
       // expected text then takes the table's offset and its size, 64 bytes for each header, from
       // the same bytes.
       Bytes.pop_back();
       return Bytes;
     },
     [](const std::vector<uint8_t> &Bytes) {
       uint64_t Table = Field(Bytes, 40, 8), Count = Field(Bytes, 60, 2);
       return "truncated: the file ends within the " + HexText(64 * Count) +
              " bytes at offset " + HexText(Table);
     }},
    {"SectionDataPastTheEnd",
     [](auto &Elf) {
       std::vector<uint8_t> Bytes = Elf.Bytes();
       // The size field is at 32 within a section header. 0x100000 is far more than the file
       // holds, while the header table itself stays whole, so the refusal can still name .text.
       Patch(Bytes, SectionHeader(Bytes, 1) + 32, 0x100000, 8); // .text's size
       return Bytes;
     },
     [](const std::vector<uint8_t> &Bytes) {
       // The data offset, at 24 in the header, was not patched and still gives the place the
       // message quotes.
       uint64_t Offset = Field(Bytes, SectionHeader(Bytes, 1) + 24, 8);
       return "section .text: truncated: the file ends within the 0x100000 bytes at "
              "offset " +
              HexText(Offset);
     }},
};

INSTANTIATE_TEST_SUITE_P(Files, Elf2PeFileRefusal, ::testing::ValuesIn(FILE_CASES),
                         [](const auto &Info) { return Info.param.Name; });

} // namespace
