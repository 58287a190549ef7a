// SPDX-License-Identifier: MIT
// Short names follow the basis-name rules of Microsoft's FAT documentation:
// a name that is a valid 8.3 name in one case per part keeps it (with the
// case bits); any other name gets a long name, and a short name made of its
// first characters with a numeric tail (~1, ~2, ...) that no other entry of
// the folder has.
#include "fat_names.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

namespace fat {
namespace {

bool Lower(char16_t C) {
  return C >= 'a' && C <= 'z';
}
bool Upper(char16_t C) {
  return C >= 'A' && C <= 'Z';
}

// Characters a short name may hold, besides letters (folded to upper case).
bool ShortChar(char16_t C) {
  constexpr std::u16string_view Others = u"0123456789!#$%&'()-@^_`{}~";
  return Lower(C) || Upper(C) || Others.find(C) != std::u16string_view::npos;
}

char ShortFold(char16_t C) {
  return static_cast<char>(Lower(C) ? C - 'a' + 'A' : C);
}

void Put(ShortName &Out, size_t At, std::u16string_view Part, size_t Width) {
  for (size_t I = 0; I < Width; I++) {
    Out[At + I] = I < Part.size() ? static_cast<uint8_t>(ShortFold(Part[I])) : ' ';
  }
}

// The case bit for PART: 0 if it has no lower-case letter, BIT if it has
// no upper-case one, nothing if it has both.
std::optional<uint8_t> CaseBit(std::u16string_view Part, uint8_t Bit) {
  bool HasLower = false, HasUpper = false;
  for (char16_t C : Part) {
    HasLower |= Lower(C);
    HasUpper |= Upper(C);
  }
  if (HasLower && HasUpper) {
    return std::nullopt;
  }
  return HasLower ? Bit : 0;
}

struct Fit {
  ShortName Short;
  std::optional<uint8_t> CaseBits; // nothing: the case needs a long name
};

// NAME as an 8.3 name, if it has that shape.
std::optional<Fit> Fit83(std::u16string_view Name) {
  size_t Dot = Name.find(u'.');
  std::u16string_view Base = Name.substr(0, Dot);
  std::u16string_view Extension =
      Dot == std::u16string_view::npos ? u"" : Name.substr(Dot + 1);
  bool Dotted = Dot != std::u16string_view::npos;
  if (Base.empty() || Base.size() > 8 || Extension.size() > 3 ||
      (Dotted && Extension.empty()) ||
      Extension.find(u'.') != std::u16string_view::npos) {
    return std::nullopt;
  }
  for (std::u16string_view Part : {Base, Extension}) {
    for (char16_t C : Part) {
      if (!ShortChar(C)) {
        return std::nullopt;
      }
    }
  }
  Fit F;
  Put(F.Short, 0, Base, 8);
  Put(F.Short, 8, Extension, 3);
  auto B = CaseBit(Base, LowerBase), E = CaseBit(Extension, LowerExtension);
  if (B && E) {
    F.CaseBits = *B | *E;
  }
  return F;
}

// The basis of a long name: spaces and leading dots dropped, the part
// before the first dot as the base and up to three characters after the
// last as the extension, every character a short name cannot hold as '_'.
std::pair<std::u16string, std::u16string> Basis(std::u16string_view Name) {
  std::u16string Kept;
  for (char16_t C : Name) {
    if (C != u' ' && !(C == u'.' && Kept.empty())) {
      Kept += ShortChar(C) || C == u'.' ? C : u'_';
    }
  }
  size_t First = Kept.find(u'.'), Last = Kept.rfind(u'.');
  std::u16string Base = Kept.substr(0, std::min<size_t>(First, 8));
  std::u16string Extension =
      Last == std::u16string::npos ? u"" : Kept.substr(Last + 1, 3);
  return {Base.empty() ? u"_" : Base, Extension};
}

// The first STEM~N.EXTENSION not in USED, the stem the basis cut to leave
// room for N. Each stem counts on from where it stopped last time, for every
// basis that shares it, so that a folder of similar names stays linear.
class Tails {
public:
  explicit Tails(std::set<ShortName> &Used) : Used(Used) {}

  ShortName Next(std::u16string_view Name) {
    auto [Base, Extension] = Basis(Name);
    uint32_t Least = 1;
    for (size_t Digits = 1; Digits <= 6; Digits++, Least *= 10) {
      std::u16string Stem = Base.substr(0, 7 - Digits);
      uint32_t &N = NextTail[Stem + u'.' + Extension];
      for (N = std::max(N, Least); N < Least * 10;) {
        std::string Tail = "~" + std::to_string(N++);
        ShortName S;
        Put(S, 0, Stem + std::u16string(Tail.begin(), Tail.end()), 8);
        Put(S, 8, Extension, 3);
        if (Used.insert(S).second) {
          return S;
        }
      }
    }
    throw std::length_error("no short name left"); // past 65536 entries a folder
  }

private:
  std::set<ShortName> &Used;
  std::map<std::u16string, uint32_t> NextTail;
};

void Put16(std::vector<uint8_t> &Out, size_t At, uint16_t V) {
  Out[At] = V & 0xFF;
  Out[At + 1] = V >> 8;
}

void Put32(std::vector<uint8_t> &Out, size_t At, uint32_t V) {
  Put16(Out, At, V & 0xFFFF);
  Put16(Out, At + 2, V >> 16);
}

uint8_t Checksum(const ShortName &S) {
  uint8_t Sum = 0;
  for (uint8_t C : S) {
    Sum = static_cast<uint8_t>(((Sum & 1) << 7) + (Sum >> 1) + C);
  }
  return Sum;
}

// Long-name slot ORDINAL (1 for the name's start) of N.
void AppendLongSlot(std::vector<uint8_t> &Out, const Name &N, size_t Ordinal, bool Last) {
  constexpr uint8_t UnitAt[UnitsPerLongSlot] = {1,  3,  5,  7,  9,  14, 16,
                                                18, 20, 22, 24, 28, 30};
  size_t At = Out.size();
  Out.resize(At + 32, 0);
  Out[At] = static_cast<uint8_t>(Ordinal | (Last ? 0x40 : 0));
  Out[At + 11] = 0x0F;
  Out[At + 13] = Checksum(N.Short);
  for (size_t I = 0; I < UnitsPerLongSlot; I++) {
    size_t Unit = (Ordinal - 1) * UnitsPerLongSlot + I;
    uint16_t V = Unit < N.Long.size() ? N.Long[Unit] : Unit == N.Long.size() ? 0 : 0xFFFF;
    Put16(Out, At + UnitAt[I], V);
  }
}

} // namespace

std::optional<std::u16string> Utf16(const std::string &Name) {
  std::u16string Out;
  for (size_t I = 0; I < Name.size();) {
    auto Byte = static_cast<uint8_t>(Name[I]);
    size_t Length = Byte < 0x80       ? 1
                    : Byte >> 5 == 6  ? 2
                    : Byte >> 4 == 14 ? 3
                    : Byte >> 3 == 30 ? 4
                                      : 0;
    if (Length == 0 || I + Length > Name.size()) {
      return std::nullopt;
    }
    char32_t C = Length == 1 ? Byte : Byte & (0x7F >> Length);
    for (size_t K = 1; K < Length; K++) {
      auto Next = static_cast<uint8_t>(Name[I + K]);
      if (Next >> 6 != 2) {
        return std::nullopt;
      }
      C = C << 6 | (Next & 0x3F);
    }
    constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (C < Least[Length] || C > 0x10FFFF || (C >= 0xD800 && C < 0xE000)) {
      return std::nullopt; // overlong, past Unicode, or a lone surrogate
    }
    if (C >= 0x10000) {
      Out += static_cast<char16_t>(0xD800 + ((C - 0x10000) >> 10));
      Out += static_cast<char16_t>(0xDC00 + ((C - 0x10000) & 0x3FF));
    } else {
      Out += static_cast<char16_t>(C);
    }
    I += Length;
  }
  return Out;
}

bool Holdable(std::u16string_view Name) {
  constexpr std::u16string_view Forbidden = u"\"*:<>?\\|\x7F";
  for (char16_t C : Name) {
    if (C < 0x20 || Forbidden.find(C) != std::u16string_view::npos) {
      return false;
    }
  }
  return Name.find_first_not_of(u'.') != std::u16string_view::npos &&
         Name.back() != u'.' && Name.back() != u' ';
}

std::optional<size_t> CaseTwin(const std::vector<std::u16string> &Names) {
  std::set<std::u16string> Seen;
  for (size_t I = 0; I < Names.size(); I++) {
    std::u16string Folded = Names[I];
    std::transform(Folded.begin(), Folded.end(), Folded.begin(),
                   [](char16_t C) { return Lower(C) ? char16_t(C - 'a' + 'A') : C; });
    if (!Seen.insert(Folded).second) {
      return I;
    }
  }
  return std::nullopt;
}

std::vector<Name> NameFolder(const std::vector<std::u16string> &Names) {
  std::vector<Name> Out(Names.size());
  std::set<ShortName> Used;
  std::vector<bool> Named(Names.size());
  // First every name that is an 8.3 name already, so that no tail takes it.
  for (size_t I = 0; I < Names.size(); I++) {
    auto F = Fit83(Names[I]);
    if (F && Used.insert(F->Short).second) {
      Out[I].Short = F->Short;
      Out[I].CaseBits = F->CaseBits.value_or(0);
      Out[I].Long = F->CaseBits ? u"" : Names[I];
      Named[I] = true;
    }
  }
  Tails T(Used);
  for (size_t I = 0; I < Names.size(); I++) {
    if (!Named[I]) {
      Out[I].Short = T.Next(Names[I]);
      Out[I].Long = Names[I];
    }
  }
  return Out;
}

size_t Slots(const Name &N) {
  return 1 + (N.Long.size() + UnitsPerLongSlot - 1) / UnitsPerLongSlot;
}

void AppendEntry(std::vector<uint8_t> &Out, const Name &N, uint8_t Attributes,
                 uint32_t Cluster, uint32_t Size, uint16_t Date, uint16_t Time) {
  for (size_t Ordinal = Slots(N) - 1; Ordinal >= 1; Ordinal--) {
    AppendLongSlot(Out, N, Ordinal, Ordinal == Slots(N) - 1);
  }
  size_t At = Out.size();
  Out.resize(At + 32, 0);
  std::copy(N.Short.begin(), N.Short.end(), Out.begin() + static_cast<long>(At));
  Out[At + 11] = Attributes;
  Out[At + 12] = N.CaseBits;
  for (size_t DateAt : {16, 18, 24}) {
    Put16(Out, At + DateAt, Date);
  }
  Put16(Out, At + 14, Time);
  Put16(Out, At + 22, Time);
  Put16(Out, At + 20, static_cast<uint16_t>(Cluster >> 16));
  Put16(Out, At + 26, static_cast<uint16_t>(Cluster & 0xFFFF));
  Put32(Out, At + 28, Size);
}

} // namespace fat
