// SPDX-License-Identifier: MIT
// Little-endian fields and GUIDs in their on-disk order.
#include <cctype>

#include "varstore.h"

namespace varstore {

// Converts between raw bytes, integers and GUID text. GetLe and PutLe are mirror images that move
// the low byte at the lowest offset: GetLe tests its range first and throws a Refusal, while PutLe
// goes through the vector's checked at. ParseGuid walks the text against a fixed shape and takes
// each digit's value from HexDigit, where -1 means no digit.
std::uint64_t GetLe(const Bytes &Data, std::size_t At, std::size_t Size) {
  // Comparing Size with what is left after At avoids the sum At + Size, which could wrap.
  if (At > Data.size() || Size > Data.size() - At) {
    throw Refusal("truncated: a field runs past the end of the file");
  }
  std::uint64_t Value = 0;
  for (std::size_t I = Size; I-- > 0;) {
    Value = Value << 8 | Data[At + I];
  }
  return Value;
}

void PutLe(Bytes &Data, std::size_t At, std::size_t Size, std::uint64_t Value) {
  for (std::size_t I = 0; I < Size; I++) {
    Data.at(At + I) = static_cast<std::uint8_t>(Value >> (8 * I));
  }
}

namespace {

int HexDigit(char C) {
  if (!std::isxdigit(static_cast<unsigned char>(C))) {
    return -1;
  }
  return std::isdigit(static_cast<unsigned char>(C)) ? C - '0'
                                                     : std::tolower(C) - 'a' + 10;
}

} // namespace

std::optional<Guid> ParseGuid(std::string_view Text) {
  // Where each text byte goes on disk: Data1, Data2 and Data3 are reversed.
  static constexpr std::size_t Order[16] = {3, 2, 1,  0,  5,  4,  7,  6,
                                            8, 9, 10, 11, 12, 13, 14, 15};
  static constexpr std::string_view Shape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  if (Text.size() != Shape.size()) {
    return std::nullopt;
  }
  Guid Result{};
  std::size_t Byte = 0;
  for (std::size_t I = 0; I < Text.size(); I++) {
    if (Shape[I] == '-') {
      if (Text[I] != '-') {
        return std::nullopt;
      }
      continue;
    }
    int Digit = HexDigit(Text[I]);
    if (Digit < 0) {
      return std::nullopt;
    }
    // Two digits fill one slot, high digit first. For "aaf32c78-..." the pair aa goes to byte 3
    // and 78 to byte 0, giving 78 2c f3 aa.
    std::uint8_t &Slot = Result[Order[Byte / 2]];
    Slot = static_cast<std::uint8_t>(Slot << 4 | Digit);
    Byte++;
  }
  return Result;
}

} // namespace varstore
