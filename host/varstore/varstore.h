// SPDX-License-Identifier: MIT
// The pieces of varstore and what they share: the layouts of a firmware
// volume and of the authenticated variable store in it, as EDK2 firmware
// keeps them in flash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varstore {

using Bytes = std::vector<std::uint8_t>;

// Why an input cannot be used: one line, without the file's name.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A GUID in its on-disk order: the first three fields little-endian.
using Guid = std::array<std::uint8_t, 16>;
// "aaf32c78-947b-439a-a180-2e144ec37792"; nothing for any other text.
std::optional<Guid> ParseGuid(std::string_view Text);

constexpr char IMAGE_SECURITY_DATABASE_GUID[] = "d719b2cb-3d3a-4596-a3bc-dad00e67656f";
constexpr char CERT_X509_GUID[] = "a5c059a1-94e4-4aa7-87b5-ab155c2bf072";
// shim's variables, MokList among them (the Machine Owner Keys).
constexpr char SHIM_LOCK_GUID[] = "605dab50-e046-4300-abb6-3dd810dd8b23";
// The owner recorded with every certificate this program adds.
constexpr char SIGNATURE_OWNER_GUID[] = "8b4917b0-be9f-4f74-a144-19fe6fd256d6";

// Attributes: non-volatile, boot-service and runtime access.
constexpr std::uint32_t NV_BS_RT = 0x7;
// Non-volatile with boot-service access alone, as shim keeps MokList: one
// the running system could have written is not trusted.
constexpr std::uint32_t NV_BS = 0x3;

// Little-endian fields; a field past the buffer's end throws a Refusal.
std::uint64_t GetLe(const Bytes &Data, std::size_t At, std::size_t Size);
void PutLe(Bytes &Data, std::size_t At, std::size_t Size, std::uint64_t Value);

// Variable header states: each step clears bits of the erased 0xFF.
constexpr std::uint8_t VAR_HEADER_VALID_ONLY = 0x7F;
constexpr std::uint8_t VAR_ADDED = 0x3F;
constexpr std::uint8_t VAR_IN_DELETED_TRANSITION = 0xFE;
constexpr std::uint8_t VAR_DELETED = 0xFD;

// The authenticated variable header: StartId, State, Reserved, Attributes,
// MonotonicCount, TimeStamp, PubKeyIndex, NameSize, DataSize, VendorGuid.
constexpr std::size_t VAR_HEADER_SIZE = 60;
constexpr std::size_t VAR_STATE = 2, VAR_ATTRIBUTES = 4, VAR_NAME_SIZE = 36,
                      VAR_DATA_SIZE = 40, VAR_VENDOR = 44;
constexpr std::uint16_t VAR_START_ID = 0x55AA;

struct Variable {
  std::size_t Header; // offset in the image
  std::uint8_t State;
  std::u16string Name; // as stored, terminator included
  Guid Vendor;
  std::size_t Data, DataSize;
};

struct Store {
  std::vector<Variable> Variables;
  std::size_t Free; // where the next variable goes
  std::size_t End;  // the end of the store's variable area
};

// The variable store in a firmware volume image; a Refusal if it is none.
Store ReadStore(const Bytes &Image);
// The copy the firmware would read: VAR_ADDED, else one whose deletion was
// interrupted; nothing if neither exists.
const Variable *FindLive(const Store &Contents, std::u16string_view Name,
                         const Guid &Vendor);
// The data of the live variable; a Refusal if there is none.
Bytes LiveData(const Bytes &Image, std::u16string_view Name, const Guid &Vendor);
// What a write does with the variable's present data: Data follows it (an
// append write), or takes its place.
enum class Write { Append, Replace };
// Writes Data to the live variable as the firmware does: the new copy goes
// into free space, then the old one is deleted. With no such variable, adds
// it with Attributes if given, else refuses.
void WriteVariable(Bytes &Image, std::u16string_view Name, const Guid &Vendor,
                   const Bytes &Data, Write How, std::optional<std::uint32_t> Attributes);

// The DER of the X.509 certificate in File, which holds DER or PEM.
Bytes ReadCertificate(const Bytes &File);
// One EFI_SIGNATURE_LIST of type EFI_CERT_X509_GUID holding Der.
Bytes X509SignatureList(const Bytes &Der);

} // namespace varstore
