// SPDX-License-Identifier: MIT
#include "layout_rules.h"

namespace {

using Check = std::string (*)(const Image &I, uint64_t FileSize);

// Checks the layout of a parsed PE image against a table of rules and reports the broken ones.
// BrokenLayoutRules parses the file once and runs the checks in table order. A check returns an
// empty string if its rule holds, and otherwise names one place, a section or a header field, so
// further sections that break the same rule are not listed. Ends of sections are computed in 64
// bits, because the sum of two 32-bit fields could wrap around.
bool Multiple(uint64_t Value, uint32_t Alignment) {
  return Alignment != 0 && Value % Alignment == 0;
}

// Rounds up, so 0x1001 on 0x1000 gives 0x2000 while 0x1000 stays. An alignment of zero returns the
// value as it is, which avoids a division by zero; Multiple counts the same zero as a breach.
uint64_t AlignUp(uint64_t Value, uint32_t Alignment) {
  return Alignment == 0 ? Value : (Value + Alignment - 1) / Alignment * Alignment;
}

bool Uninitialised(const Section &S) {
  return S.Characteristics & SCN_CNT_UNINITIALIZED_DATA;
}

// The first section for which Breaks holds, by name, or "" if none.
template <typename Predicate> std::string First(const Image &I, Predicate Breaks) {
  for (const Section &S : I.Sections) {
    if (Breaks(S)) {
      return "section " + S.Name;
    }
  }
  return "";
}

std::string RawDataInFile(const Image &I, uint64_t FileSize) {
  return First(I, [&](const Section &S) {
    // A section that ends exactly at the end of the file passes.
    return uint64_t{S.PointerToRawData} + S.SizeOfRawData > FileSize;
  });
}

// Also where the section has no file data: a loader copies from there all
// the same (shim refuses one inside the headers).
std::string RawDataAfterHeaders(const Image &I, uint64_t) {
  return First(I, [&](const Section &S) {
    return !Uninitialised(S) && S.PointerToRawData < I.SizeOfHeaders;
  });
}

std::string RawDataAligned(const Image &I, uint64_t) {
  return First(I, [&](const Section &S) {
    return !Multiple(S.SizeOfRawData, I.FileAlignment) ||
           !Multiple(S.PointerToRawData, I.FileAlignment);
  });
}

std::string InitialisedHasData(const Image &I, uint64_t) {
  return First(I, [](const Section &S) {
    bool Initialised = S.Characteristics & (SCN_CNT_CODE | SCN_CNT_INITIALIZED_DATA);
    // A section of no size in memory needs no file data.
    return Initialised && S.VirtualSize > 0 && S.SizeOfRawData == 0;
  });
}

std::string UninitialisedHasNone(const Image &I, uint64_t) {
  return First(I,
               [](const Section &S) { return Uninitialised(S) && S.SizeOfRawData != 0; });
}

// Comparing neighbours is enough, as each section must start at or after the aligned end of the
// one before. After 0x1234 bytes at 0x1000 the next may start at 0x3000 or later; gaps are
// allowed.
std::string Ascending(const Image &I, uint64_t) {
  for (size_t K = 1; K < I.Sections.size(); K++) {
    const Section &Previous = I.Sections[K - 1];
    uint64_t End = AlignUp(uint64_t{Previous.VirtualAddress} + Previous.VirtualSize,
                           I.SectionAlignment);
    if (I.Sections[K].VirtualAddress < End) {
      return "section " + I.Sections[K].Name;
    }
  }
  return "";
}

std::string SectionsAligned(const Image &I, uint64_t) {
  return First(I, [&](const Section &S) {
    return !Multiple(S.VirtualAddress, I.SectionAlignment);
  });
}

std::string FirstAfterHeaders(const Image &I, uint64_t) {
  // The test for an empty table must come first, since it guards the access to the first section.
  bool Inside = !I.Sections.empty() && I.Sections[0].VirtualAddress <
                                           AlignUp(I.SizeOfHeaders, I.SectionAlignment);
  return Inside ? "section " + I.Sections[0].Name : "";
}

std::string HeadersAligned(const Image &I, uint64_t) {
  return Multiple(I.SizeOfHeaders, I.FileAlignment) ? "" : "SizeOfHeaders";
}

std::string HeadersHoldTable(const Image &I, uint64_t FileSize) {
  bool Holds = I.SectionTableEnd <= I.SizeOfHeaders && I.SizeOfHeaders <= FileSize;
  return Holds ? "" : "SizeOfHeaders";
}

// Takes the last section in the table as the highest in memory, which holds only if Ascending
// does. The size must match exactly, so a larger one is a breach too.
std::string ImageSize(const Image &I, uint64_t) {
  if (I.Sections.empty()) {
    return "";
  }
  const Section &Last = I.Sections.back();
  uint64_t End =
      AlignUp(uint64_t{Last.VirtualAddress} + Last.VirtualSize, I.SectionAlignment);
  return I.SizeOfImage == End ? "" : "SizeOfImage";
}

struct Entry {
  const char *Name;
  Check Breach;
};

// The order of the rows is the order of the reported breaches.
const Entry RULES[] = {{Rule::RAW_DATA_IN_FILE, RawDataInFile},
                       {Rule::RAW_DATA_AFTER_HEADERS, RawDataAfterHeaders},
                       {Rule::RAW_DATA_ALIGNED, RawDataAligned},
                       {Rule::INITIALISED_HAS_DATA, InitialisedHasData},
                       {Rule::UNINITIALISED_HAS_NONE, UninitialisedHasNone},
                       {Rule::ASCENDING, Ascending},
                       {Rule::SECTIONS_ALIGNED, SectionsAligned},
                       {Rule::FIRST_AFTER_HEADERS, FirstAfterHeaders},
                       {Rule::HEADERS_ALIGNED, HeadersAligned},
                       {Rule::HEADERS_HOLD_TABLE, HeadersHoldTable},
                       {Rule::IMAGE_SIZE, ImageSize}};

} // namespace

std::vector<std::string> BrokenLayoutRules(const Bytes &File) {
  Image I = ParseImage(File);
  std::vector<std::string> Broken;
  for (const Entry &R : RULES) {
    std::string Where = R.Breach(I, File.size());
    if (!Where.empty()) {
      Broken.push_back(std::string(R.Name) + ": " + Where);
    }
  }
  return Broken;
}
