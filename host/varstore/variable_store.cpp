// SPDX-License-Identifier: MIT
// Reading the authenticated variable store of a firmware volume image, and
// appending to one of its variables the way the firmware's variable driver
// does.
#include <algorithm>

#include "varstore.h"

namespace varstore {

namespace {

// The firmware volume header: ZeroVector, FileSystemGuid, FvLength,
// Signature, Attributes, HeaderLength, Checksum, ..., then the block map.
constexpr std::size_t FV_FILE_SYSTEM = 16, FV_LENGTH = 32, FV_SIGNATURE = 40,
                      FV_HEADER_LENGTH = 48, FV_MIN_HEADER = 72;
constexpr std::uint32_t FV_SIGNATURE_VALUE = 0x4856465F; // "_FVH"
constexpr char SYSTEM_NV_DATA_FV_GUID[] = "fff12b8d-7696-4c8b-a985-2747075b4f50";

// The variable store header: Signature, Size, Format, State, reserved.
constexpr std::size_t STORE_HEADER_SIZE = 28, STORE_SIZE = 16, STORE_FORMAT = 20,
                      STORE_STATE = 21;
constexpr std::uint8_t STORE_FORMATTED = 0x5A, STORE_HEALTHY = 0xFE;
constexpr char AUTHENTICATED_VARIABLE_GUID[] = "aaf32c78-947b-439a-a180-2e144ec37792";

// Variable headers start on 4-byte boundaries; names and data are packed.
std::size_t HeaderAlign(std::size_t Offset) {
  // Rounds up to a multiple of 4: 61 becomes 64, and 64 stays 64.
  return (Offset + 3) & ~std::size_t{3};
}

Guid GuidAt(const Bytes &Image, std::size_t At) {
  // The value is dropped: the call is made for the Refusal it throws before copy_n could read past
  // the end.
  GetLe(Image, At, 16); // bounds
  Guid Result;
  std::copy_n(Image.begin() + static_cast<std::ptrdiff_t>(At), 16, Result.begin());
  return Result;
}

bool IsGuid(const Bytes &Image, std::size_t At, const char *Text) {
  // The parse result is dereferenced unchecked, so Text must be a well-formed GUID constant, not
  // input.
  return GuidAt(Image, At) == *ParseGuid(Text);
}

// The volume's header length, once its signature, checksum and kind are right.
std::size_t CheckVolume(const Bytes &Image) {
  // The size test comes first so that a very short file is reported as no volume rather than as
  // truncated.
  if (Image.size() < FV_MIN_HEADER ||
      GetLe(Image, FV_SIGNATURE, 4) != FV_SIGNATURE_VALUE) {
    throw Refusal("not a firmware volume: no _FVH signature");
  }
  std::size_t Length = GetLe(Image, FV_HEADER_LENGTH, 2);
  // The sum below reads two bytes at a time, so an odd length would pull in a byte from beyond the
  // header.
  if (Length < FV_MIN_HEADER || Length % 2 != 0 || Length > Image.size()) {
    throw Refusal("firmware volume header length is out of range");
  }
  // The stored checksum is one of the words summed, so a good header adds up to 0 modulo 0x10000:
  // if the other words give 0x1234, the checksum must be 0xEDCC.
  std::uint16_t Sum = 0;
  for (std::size_t I = 0; I < Length; I += 2) {
    Sum = static_cast<std::uint16_t>(Sum + GetLe(Image, I, 2));
  }
  if (Sum != 0) {
    throw Refusal("firmware volume header checksum is wrong");
  }
  // CheckStoreHeader later bounds the store by this field alone, so it has to lie within the file
  // by then.
  if (GetLe(Image, FV_LENGTH, 8) > Image.size()) {
    throw Refusal("firmware volume is longer than the file");
  }
  if (!IsGuid(Image, FV_FILE_SYSTEM, SYSTEM_NV_DATA_FV_GUID)) {
    throw Refusal("firmware volume holds no variable store");
  }
  return Length;
}

// Where the store's variable area begins and ends.
std::pair<std::size_t, std::size_t> CheckStoreHeader(const Bytes &Image, std::size_t At) {
  if (!IsGuid(Image, At, AUTHENTICATED_VARIABLE_GUID)) {
    throw Refusal("not an authenticated variable store");
  }
  if (GetLe(Image, At + STORE_FORMAT, 1) != STORE_FORMATTED ||
      GetLe(Image, At + STORE_STATE, 1) != STORE_HEALTHY) {
    throw Refusal("variable store is not formatted and healthy");
  }
  // The size counts from the store's own header, so adding At makes End an offset in the image,
  // like the other offsets here.
  std::size_t End = At + GetLe(Image, At + STORE_SIZE, 4);
  if (End > GetLe(Image, FV_LENGTH, 8) || End < HeaderAlign(At + STORE_HEADER_SIZE)) {
    throw Refusal("variable store size does not fit its volume");
  }
  return {HeaderAlign(At + STORE_HEADER_SIZE), End};
}

Variable ReadVariable(const Bytes &Image, std::size_t At, std::size_t End) {
  // The State byte is read without a bounds check. ReadStore calls this only when a whole header
  // fits before End, and End lies within the image.
  Variable Var{At, Image[At + VAR_STATE], {}, GuidAt(Image, At + VAR_VENDOR), 0, 0};
  std::size_t NameSize = GetLe(Image, At + VAR_NAME_SIZE, 4);
  Var.DataSize = GetLe(Image, At + VAR_DATA_SIZE, 4);
  Var.Data = At + VAR_HEADER_SIZE + NameSize;
  // One test covers the name too, since the data directly follows it.
  if (Var.Data + Var.DataSize > End) {
    throw Refusal("a variable runs past the end of the store");
  }
  // A name size of 0 gives an empty name, and an odd last byte is ignored. The name db has size 6
  // and yields d, b and the terminator.
  for (std::size_t I = 0; I + 1 < NameSize; I += 2) {
    Var.Name.push_back(static_cast<char16_t>(GetLe(Image, At + VAR_HEADER_SIZE + I, 2)));
  }
  return Var;
}

// The whole new copy: Old's header with State and DataSize set, its name,
// its data if How keeps it, then Data.
Bytes NewCopy(const Bytes &Image, const Variable &Old, const Bytes &Data, Write How) {
  auto From = Image.begin() + static_cast<std::ptrdiff_t>(Old.Header);
  // With 100 bytes stored and 20 given, Append keeps 100 and records a DataSize of 120; Replace
  // keeps none and records 20.
  std::size_t Kept = How == Write::Append ? Old.DataSize : 0;
  Bytes Copy(From, From + static_cast<std::ptrdiff_t>(Old.Data + Kept - Old.Header));
  Copy.insert(Copy.end(), Data.begin(), Data.end());
  // The copied header may carry the state of an interrupted deletion, so it is set afresh.
  // Attributes and vendor stay as they were in Old.
  Copy[VAR_STATE] = VAR_ADDED;
  PutLe(Copy, VAR_DATA_SIZE, 4, Kept + Data.size());
  return Copy;
}

// A new variable: no time stamp, count or key, as a plain write leaves them.
Bytes NewVariable(std::u16string_view Name, const Guid &Vendor, std::uint32_t Attributes,
                  const Bytes &Data) {
  // The extra unit is the terminator, which the zero fill below supplies: MokList has 7 letters
  // and takes 16 bytes.
  std::size_t NameSize = 2 * (Name.size() + 1);
  Bytes Var(VAR_HEADER_SIZE + NameSize, 0);
  PutLe(Var, 0, 2, VAR_START_ID);
  Var[VAR_STATE] = VAR_ADDED;
  PutLe(Var, VAR_ATTRIBUTES, 4, Attributes);
  PutLe(Var, VAR_NAME_SIZE, 4, NameSize);
  PutLe(Var, VAR_DATA_SIZE, 4, Data.size());
  std::copy(Vendor.begin(), Vendor.end(), Var.begin() + VAR_VENDOR);
  for (std::size_t I = 0; I < Name.size(); I++) {
    PutLe(Var, VAR_HEADER_SIZE + 2 * I, 2, Name[I]);
  }
  Var.insert(Var.end(), Data.begin(), Data.end());
  return Var;
}

// Writes Var into the erased space after the last variable.
void Place(Bytes &Image, const Store &Contents, const Bytes &Var) {
  // ReadStore keeps Free at or below End, so this subtraction cannot wrap. Both refusals come
  // before the copy and leave Image unchanged.
  if (Var.size() > Contents.End - Contents.Free) {
    throw Refusal("no room: the variable needs " + std::to_string(Var.size()) +
                  " bytes, the store has " +
                  std::to_string(Contents.End - Contents.Free) + " free");
  }
  auto At = Image.begin() + static_cast<std::ptrdiff_t>(Contents.Free);
  auto Size = static_cast<std::ptrdiff_t>(Var.size());
  if (!std::all_of(At, At + Size, [](std::uint8_t B) { return B == 0xFF; })) {
    throw Refusal("the store's free space is not erased");
  }
  std::copy(Var.begin(), Var.end(), At);
}

std::string Narrow(std::u16string_view Name) {
  // Only the low byte of each unit survives, which loses nothing for ASCII names.
  return std::string(Name.begin(), Name.end());
}

Refusal Missing(std::u16string_view Name) {
  return Refusal("the store holds no variable " + Narrow(Name));
}

} // namespace

Store ReadStore(const Bytes &Image) {
  // The store header directly follows the volume header. CheckVolume has to run first, because its
  // result is where the store starts.
  auto [Begin, End] = CheckStoreHeader(Image, CheckVolume(Image));
  Store Result{{}, Begin, End};
  // The walk ends at the first offset without a start mark, such as erased 0xFFFF. Testing for
  // room first keeps both reads within the store.
  while (Result.Free + VAR_HEADER_SIZE <= End &&
         GetLe(Image, Result.Free, 2) == VAR_START_ID) {
    // Deleted copies are listed as well: their sizes are needed to reach the next header.
    Result.Variables.push_back(ReadVariable(Image, Result.Free, End));
    const Variable &Var = Result.Variables.back();
    // Rounding up can step past the end: data ending at 1001 in a store ending at 1002 would give
    // 1004, and End - Free would wrap.
    Result.Free = std::min(HeaderAlign(Var.Data + Var.DataSize), End);
  }
  return Result;
}

const Variable *FindLive(const Store &Contents, std::u16string_view Name,
                         const Guid &Vendor) {
  // Stored names include their terminator, so the name sought needs one to compare equal.
  std::u16string Stored(Name);
  Stored.push_back(u'\0');
  const Variable *Found = nullptr;
  for (const Variable &Var : Contents.Variables) {
    if (Var.Name != Stored || Var.Vendor != Vendor) {
      continue;
    }
    // A fully added copy wins wherever it stands, even after one in deletion.
    if (Var.State == VAR_ADDED) {
      return &Var;
    }
    // This state is 0x3F & 0xFE = 0x3E. The search goes on, because a complete copy may follow;
    // among several such copies the last is taken.
    if (Var.State == (VAR_ADDED & VAR_IN_DELETED_TRANSITION)) {
      Found = &Var;
    }
  }
  return Found;
}

Bytes LiveData(const Bytes &Image, std::u16string_view Name, const Guid &Vendor) {
  const Variable *Live = FindLive(ReadStore(Image), Name, Vendor);
  if (Live == nullptr) {
    throw Missing(Name);
  }
  auto From = Image.begin() + static_cast<std::ptrdiff_t>(Live->Data);
  return Bytes(From, From + static_cast<std::ptrdiff_t>(Live->DataSize));
}

void WriteVariable(Bytes &Image, std::u16string_view Name, const Guid &Vendor,
                   const Bytes &Data, Write How,
                   std::optional<std::uint32_t> Attributes) {
  // Old points into Contents, which therefore has to outlive its last use below.
  Store Contents = ReadStore(Image);
  const Variable *Old = FindLive(Contents, Name, Vendor);
  if (Old == nullptr && !Attributes) {
    throw Missing(Name);
  }
  // The new copy is built and placed while the old one is still intact, so a refusal from Place
  // leaves the variable as it was. Attributes matter only when there is no old copy.
  Place(Image, Contents,
        Old ? NewCopy(Image, *Old, Data, How)
            : NewVariable(Name, Vendor, *Attributes, Data));
  if (Old != nullptr) {
    // The mask is 0xFE & 0xFD = 0xFC, which turns 0x3F or 0x3E into 0x3C, a state FindLive passes
    // over.
    Image[Old->Header + VAR_STATE] &= VAR_IN_DELETED_TRANSITION & VAR_DELETED;
  }
}

} // namespace varstore
