// SPDX-License-Identifier: MIT
// An X.509 certificate from a DER or PEM file. Only its outer shape is
// checked (RFC 5280: a SEQUENCE of the signed part, the algorithm and the
// signature): enough to turn away a key, a store or any other file given by
// mistake. The firmware parses it fully when it checks a signature.
#include <algorithm>
#include <string_view>

#include "varstore.h"

namespace varstore {

namespace {

constexpr std::string_view PEM_BEGIN = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view PEM_END = "-----END CERTIFICATE-----";
constexpr std::uint8_t DER_SEQUENCE = 0x30, DER_BIT_STRING = 0x03, DER_INTEGER = 0x02,
                       DER_VERSION = 0xA0;

struct Element {
  std::uint8_t Tag;
  std::size_t Content, End;
};

// The DER element at At, which must end by Limit; nothing if it does not.
std::optional<Element> ReadElement(const Bytes &Der, std::size_t At, std::size_t Limit) {
  if (Limit - At < 2) {
    return std::nullopt;
  }
  std::uint8_t Tag = Der[At];
  std::size_t Length = Der[At + 1], Content = At + 2;
  if (Length > 0x80) { // the long form: that many length bytes follow
    std::size_t Count = Length - 0x80;
    if (Count > 4 || Limit - Content < Count) {
      return std::nullopt;
    }
    Length = 0;
    for (std::size_t I = 0; I < Count; I++) {
      Length = Length << 8 | Der[Content++];
    }
  } else if (Length == 0x80) { // indefinite length: not DER
    return std::nullopt;
  }
  if (Limit - Content < Length) {
    return std::nullopt;
  }
  return Element{Tag, Content, Content + Length};
}

bool IsCertificateDer(const Bytes &Der) {
  auto Outer = ReadElement(Der, 0, Der.size());
  if (!Outer || Outer->Tag != DER_SEQUENCE || Outer->End != Der.size()) {
    return false;
  }
  static constexpr std::uint8_t Tags[] = {DER_SEQUENCE, DER_SEQUENCE, DER_BIT_STRING};
  std::optional<Element> Parts[3];
  std::size_t At = Outer->Content;
  for (std::size_t I = 0; I < 3; I++) {
    Parts[I] = ReadElement(Der, At, Outer->End);
    if (!Parts[I] || Parts[I]->Tag != Tags[I]) {
      return false;
    }
    At = Parts[I]->End;
  }
  // The signed part starts with its version, or with the serial number of a v1.
  auto First = ReadElement(Der, Parts[0]->Content, Parts[0]->End);
  return At == Outer->End && First &&
         (First->Tag == DER_VERSION || First->Tag == DER_INTEGER);
}

int Base64Value(char C) {
  static constexpr std::string_view Alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t Index = Alphabet.find(C);
  return Index == std::string_view::npos ? -1 : static_cast<int>(Index);
}

// The bytes of Text's base64 (whitespace between, '=' padding at the end).
std::optional<Bytes> DecodeBase64(std::string_view Text) {
  Bytes Out;
  std::uint32_t Bits = 0;
  int Held = 0;
  std::size_t Padding = 0;
  for (char C : Text) {
    if (C == ' ' || C == '\t' || C == '\r' || C == '\n') {
      continue;
    }
    if (C == '=') {
      Padding++;
      continue;
    }
    int Value = Base64Value(C);
    if (Value < 0 || Padding > 0) {
      return std::nullopt;
    }
    Bits = Bits << 6 | static_cast<std::uint32_t>(Value);
    Held += 6;
    if (Held >= 8) {
      Held -= 8;
      Out.push_back(static_cast<std::uint8_t>(Bits >> Held));
    }
  }
  return Padding <= 2 ? std::optional(Out) : std::nullopt;
}

// The DER inside the first PEM certificate block of File, if there is one.
std::optional<Bytes> PemBody(const Bytes &File) {
  std::string_view Text(reinterpret_cast<const char *>(File.data()), File.size());
  std::size_t Begin = Text.find(PEM_BEGIN);
  if (Begin == std::string_view::npos) {
    return std::nullopt;
  }
  Begin += PEM_BEGIN.size();
  std::size_t End = Text.find(PEM_END, Begin);
  if (End == std::string_view::npos) {
    return std::nullopt;
  }
  return DecodeBase64(Text.substr(Begin, End - Begin));
}

} // namespace

Bytes ReadCertificate(const Bytes &File) {
  std::optional<Bytes> Der = IsCertificateDer(File) ? File : PemBody(File);
  if (!Der || !IsCertificateDer(*Der)) {
    throw Refusal("not an X.509 certificate in DER or PEM");
  }
  return *Der;
}

} // namespace varstore
