// SPDX-License-Identifier: MIT
// A program for elf2pe's tests, linked for each architecture of the ELF
// route as its images are: code, constants, an SBAT record, a table of
// pointers (absolute addresses the loader must relocate) and zeroed data. It
// runs too: it prints the table's texts through the firmware's console.
struct TextOutput {
  void *Reset;
  unsigned long (*OutputString)(TextOutput *This, const char16_t *Text);
};

struct SystemTable {
  char Before[64]; // the header, the firmware's name and revision, the input console
  TextOutput *ConOut;
};

__attribute__((section(".sbat"), used)) const char Sbat[] =
    "sbat,1,SBAT Version,sbat,1,x\nelf2pe-sample,1,elf2pe test,elf2pe-sample,1,x\n";

const char16_t *Lines[] = {u"relocated ", u"pointers\r\n"};
unsigned long Calls;

extern "C" unsigned long SampleMain(void *, SystemTable *Table) {
  for (const char16_t *Line : Lines) {
    Table->ConOut->OutputString(Table->ConOut, Line);
  }
  return Calls++;
}
