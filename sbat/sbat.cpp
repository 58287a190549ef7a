// SPDX-License-Identifier: MIT
// The image's SBAT metadata, which shim checks against its revocation list
// (SbatLevel) before it starts the image: a CSV text in a section of its
// own, .sbat, first the convention's own line, then the tool's. The build
// names the tool's fields; the project is its own vendor, so the vendor and
// the vendor's package are both the project's name.
#if !defined(SBAT_COMPONENT) || !defined(SBAT_GENERATION) || !defined(SBAT_PACKAGE) ||   \
    !defined(SBAT_VERSION) || !defined(SBAT_URL)
#error "the build defines every SBAT_ field"
#endif

namespace {

constexpr char TEXT[] =
    "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md\n" //
    SBAT_COMPONENT "," SBAT_GENERATION "," SBAT_PACKAGE "," SBAT_PACKAGE "," SBAT_VERSION
    "," SBAT_URL "\n";

// The text without the string's terminator: shim reads the section's size
// and ends the copy it parses itself.
struct SbatText {
  char Bytes[sizeof TEXT - 1];
};

constexpr SbatText WithoutTerminator() {
  SbatText Text{};
  for (decltype(sizeof 0) I = 0; I < sizeof Text.Bytes; I++) {
    Text.Bytes[I] = TEXT[I];
  }
  return Text;
}

[[gnu::section(".sbat"), gnu::used]] constinit const SbatText SBAT = WithoutTerminator();

} // namespace
