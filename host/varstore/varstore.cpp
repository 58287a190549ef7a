// SPDX-License-Identifier: MIT
// varstore IN OUT --append-db CERT
//   OUT is the variable store image IN (an EDK2 VARS file) with the X.509
//   certificate CERT (DER or PEM) added to the Secure Boot database db as
//   one more signature list: images signed with its key then run.
// varstore IN OUT --append-mok CERT
//   The same for shim's list of Machine Owner Keys, MokList, added where it
//   is not there yet with boot-service access alone, as shim keeps it:
//   images signed with the key then run behind shim, as after an
//   enrolment with mokutil and MokManager.
// varstore IN OUT --append NAME GUID FILE
//   OUT is IN with FILE's bytes appended to the variable NAME of vendor GUID;
//   one not there yet is added, non-volatile with boot-service and runtime
//   access.
// varstore IN OUT --set NAME GUID FILE
//   The same with FILE's bytes in place of the variable's own.
// varstore IN OUT --get NAME GUID
//   OUT holds the data of the variable NAME of vendor GUID in IN.
// The store changes as the firmware changes it on a write, so no
// signed update is needed: the boot tests use it on stores whose keys are
// not ours. An input that cannot be used is refused on one line with exit
// status 1, and OUT is not written; wrong arguments give exit status 2.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "varstore.h"

namespace {

using namespace varstore;

constexpr char USAGE[] = "usage: varstore IN OUT --append-db CERT\n"
                         "       varstore IN OUT --append-mok CERT\n"
                         "       varstore IN OUT --append|--set NAME GUID FILE\n"
                         "       varstore IN OUT --get NAME GUID\n";

// Whatever Step refuses, refused about Path.
template <typename Step> auto About(const std::string &Path, Step &&Do) {
  try {
    return Do();
  } catch (const Refusal &Why) {
    throw Refusal(Path + ": " + Why.what());
  }
}

Bytes ReadFile(const std::string &Path) {
  std::error_code Error;
  std::uintmax_t Size = std::filesystem::file_size(Path, Error); // fails for a folder
  Bytes Data(Error ? 0 : Size);
  std::ifstream In(Path, std::ios::binary);
  if (Error || !In.read(reinterpret_cast<char *>(Data.data()),
                        static_cast<std::streamsize>(Data.size()))) {
    throw Refusal(Path + ": cannot read");
  }
  return Data;
}

Bytes CertificateList(const std::string &Path) {
  Bytes File = ReadFile(Path);
  return X509SignatureList(About(Path, [&] { return ReadCertificate(File); }));
}

// Written beside Path and renamed, so that a failed write leaves no OUT.
void WriteFile(const std::string &Path, const Bytes &Data) {
  std::string Part = Path + ".part";
  std::ofstream Out(Part, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Data.data()),
            static_cast<std::streamsize>(Data.size()));
  Out.close();
  if (!Out || std::rename(Part.c_str(), Path.c_str()) != 0) {
    std::remove(Part.c_str());
    throw Refusal(Path + ": cannot write");
  }
}

[[noreturn]] void BadArguments(const std::string &Why) {
  std::cerr << "varstore: " << Why << "\n" << USAGE;
  std::exit(2);
}

Guid GuidArgument(const std::string &Text) {
  std::optional<Guid> Value = ParseGuid(Text);
  if (!Value) {
    BadArguments("not a GUID: " + Text);
  }
  return *Value;
}

std::u16string NameArgument(const std::string &Text) {
  for (char C : Text) {
    if (static_cast<unsigned char>(C) < 0x20 || static_cast<unsigned char>(C) > 0x7E) {
      BadArguments("variable names here are printable ASCII: " + Text);
    }
  }
  if (Text.empty()) {
    BadArguments("an empty variable name");
  }
  return std::u16string(Text.begin(), Text.end());
}

// The lists a certificate is appended to: the variable, its vendor, the
// attributes it is added with if it is not there yet (none: it must be).
struct KeyList {
  const char *Option;
  std::u16string_view Name;
  const char *Vendor;
  std::optional<std::uint32_t> Attributes;
};
constexpr KeyList KEY_LISTS[] = {
    {"--append-db", u"db", IMAGE_SECURITY_DATABASE_GUID, std::nullopt},
    {"--append-mok", u"MokList", SHIM_LOCK_GUID, NV_BS},
};

void Run(const std::vector<std::string> &Args) {
  std::string Op = Args.size() > 2 ? Args[2] : "";
  std::size_t Given = Args.size() > 2 ? Args.size() - 3 : 0;
  const KeyList *ToList = nullptr;
  for (const KeyList &List : KEY_LISTS) {
    if (Op == List.Option && Given == 1) {
      ToList = &List;
    }
  }
  bool Get = Op == "--get" && Given == 2;
  if (!ToList && !Get && !((Op == "--append" || Op == "--set") && Given == 3)) {
    BadArguments("an operation and its arguments are missing or wrong");
  }
  const std::string &In = Args[0], &Out = Args[1];
  std::u16string Name = ToList ? std::u16string(ToList->Name) : NameArgument(Args[3]);
  Guid Vendor = GuidArgument(ToList ? ToList->Vendor : Args[4]);
  Bytes Image = ReadFile(In);
  if (Get) {
    WriteFile(Out, About(In, [&] { return LiveData(Image, Name, Vendor); }));
    return;
  }
  Bytes Data = ToList ? CertificateList(Args[3]) : ReadFile(Args[5]);
  About(In, [&] {
    WriteVariable(Image, Name, Vendor, Data,
                  Op == "--set" ? Write::Replace : Write::Append,
                  ToList ? ToList->Attributes : std::optional(NV_BS_RT));
  });
  WriteFile(Out, Image);
}

} // namespace

int main(int Argc, char **Argv) {
  try {
    Run(std::vector<std::string>(Argv + 1, Argv + Argc));
  } catch (const Refusal &Why) {
    std::cerr << "varstore: " << Why.what() << "\n";
    return 1;
  }
  return 0;
}
