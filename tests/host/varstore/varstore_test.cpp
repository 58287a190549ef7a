// SPDX-License-Identifier: MIT
// varstore, run as the boot harness runs it: on small stores laid out here
// byte by byte, and on the variable stores Debian ships.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "varstore.h"

namespace {

namespace fs = std::filesystem;
using varstore::Bytes;
using varstore::Guid;
using varstore::VAR_ADDED;

// ParseGuid's result is dereferenced unchecked, so Text must be a well-formed GUID.
Guid G(const char *Text) {
  return *varstore::ParseGuid(Text);
}
// This and the next constant are filled in at program start, in the order of the file. BEFORE_DB,
// AFTER_DB, LIVE_DB and REFUSALS are built from them, so they must stay above those.
const Guid DB = G(varstore::IMAGE_SECURITY_DATABASE_GUID);
const Guid GLOBAL = G("8be4df61-93ca-11d2-aa0d-00e098032b8c");
// Deletion clears one bit at a time, as flash can without an erase: 0x3E has bit 0 cleared, and
// clearing bit 1 as well gives 0x3C.
constexpr std::uint8_t DELETED = 0x3C; // after the firmware's two deletion steps
// 0x20, time-based authenticated write access, added to the 0x7 that ordinary variables here
// carry: non-volatile, boot-service and runtime access.
constexpr std::uint32_t TIME_AUTHENTICATED = 0x27;

void Put(Bytes &Data, std::size_t At, std::size_t Size, std::uint64_t Value) {
  varstore::PutLe(Data, At, Size, Value);
}
// Overwrites 16 bytes in place and does not grow Data, so the caller must have made room for them.
void PutGuid(Bytes &Data, std::size_t At, const Guid &Value) {
  std::copy(Value.begin(), Value.end(), Data.begin() + static_cast<std::ptrdiff_t>(At));
}
// A is a copy, so neither operand changes and shared constants such as VENDOR_LISTS can be joined
// freely.
Bytes operator+(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// The volume header's 16-bit words; the firmware wants them to add to 0.
std::uint16_t VolumeSum(const Bytes &Image, std::size_t Length = 72) {
  std::uint16_t Sum = 0;
  // Reads two bytes a step, so Length must be even and Image at least that long.
  for (std::size_t I = 0; I < Length; I += 2) {
    // Words are little-endian, and the cast drops the carry: the sum is kept modulo 0x10000.
    Sum = static_cast<std::uint16_t>(Sum + (Image[I] | Image[I + 1] << 8));
  }
  return Sum;
}
// Makes the header's words add to 0 again, and must follow any change to the first 72 bytes. The
// old checksum at offset 50 is zeroed first so that it does not count in the sum. If the other
// words add to 0x1234, 0xEDCC is stored, and the two make 0x10000, which is 0 in 16 bits.
void Reseal(Bytes &Image) {
  Put(Image, 50, 2, 0);
  Put(Image, 50, 2, static_cast<std::uint16_t>(-VolumeSum(Image)));
}

// An EFI_SIGNATURE_LIST of one X.509 certificate, as db keeps them.
Bytes CertList(const Bytes &Der, const char *Owner = varstore::SIGNATURE_OWNER_GUID) {
  // 28 bytes of list header and the 16-byte owner GUID that opens the signature. For a certificate
  // of 300 bytes the list size is 344 and the signature size 316, since the latter leaves out the
  // list header. The field at offset 20, the size of an extra header, stays 0.
  Bytes List(44, 0);
  PutGuid(List, 0, G(varstore::CERT_X509_GUID));
  Put(List, 16, 4, 44 + Der.size());
  Put(List, 24, 4, 16 + Der.size());
  PutGuid(List, 28, G(Owner));
  return List + Der;
}

// One variable as a test describes it. Layout turns a row of these into a store, and AfterWrite
// edits such a row to predict a result, so input and expectation come from the same builder.
struct Var {
  std::u16string Name;
  Guid Vendor;
  std::uint8_t State;
  std::uint32_t Attributes;
  Bytes Data;
  // LIVE_DB has it nonzero, so that a new copy which does not carry these fields over differs from
  // what AfterWrite expects.
  std::uint8_t Stamp = 0; // fills MonotonicCount, TimeStamp and PubKeyIndex
};

// A store laid out byte by byte: the firmware volume header (one block map
// entry), the authenticated variable store header, the variables, erased
// space, then a tail where a real VARS file keeps its fault-tolerant-write
// area.
class StoreImage {
public:
  // The volume header is 56 bytes, a block map entry of 8 and a terminator of 8, which makes 72.
  // The store header takes 28 more, so the first variable starts at 100.
  static constexpr std::size_t STORE = 72, VARIABLES = 100;

  // Appends one record: a 60-byte header, the name, the data, then padding. State and attributes
  // are written as given, so a test can lay down deleted or half-written copies.
  void Add(const Var &V) {
    Bytes Header(60, 0);
    Put(Header, 0, 2, 0x55AA);
    Header[2] = V.State;
    Put(Header, 4, 4, V.Attributes);
    std::fill(Header.begin() + 8, Header.begin() + 36, V.Stamp);
    // The name's size is in bytes and counts the terminator: 6 for "db", 18 for "Boot0000".
    Put(Header, 36, 4, 2 * V.Name.size() + 2);
    Put(Header, 40, 4, V.Data.size());
    PutGuid(Header, 44, V.Vendor);
    Image = Image + Header;
    for (char16_t Unit : V.Name + u'\0') {
      Image = Image + Bytes{static_cast<std::uint8_t>(Unit),
                            static_cast<std::uint8_t>(Unit >> 8)};
    }
    Image = Image + V.Data;
    // Rounds up to a multiple of 4 so that the next header starts aligned, while DataSize keeps
    // the unpadded length. The "db" with 9 bytes of data takes 60 + 6 + 9 = 75 bytes and is padded
    // to 76.
    Image.resize((Image.size() + 3) & ~std::size_t{3}, 0xFF);
  }
  // The bytes of the variable area in use.
  std::size_t Used() const { return Image.size() - STORE; }
  // The whole file, its variable area StoreSize bytes long.
  Bytes Finish(std::size_t StoreSize) const {
    // Works on a copy, so one StoreImage can be finished at several sizes.
    Bytes File = Image;
    // Fills the free space with 0xFF, as erased flash reads. StoreSize counts the 28-byte store
    // header, as Used does. When the last variable ends just at the store's end, this also cuts
    // off the padding Add put after it.
    File.resize(STORE + StoreSize, 0xFF);
    // Each byte of the tail differs from the others, so a write that runs over the store's end
    // shows up in the comparison.
    for (int I = 0; I < 64; I++) {
      File.push_back(static_cast<std::uint8_t>(I));
    }
    // Taken after the tail is added, because the volume covers it: with a StoreSize of 4096 the
    // length is 72 + 4096 + 64 = 4232.
    Put(File, 32, 8, File.size());
    Put(File, STORE + 16, 4, StoreSize);
    // Comes after the volume length is set, which lies in the summed 72 bytes.
    Reseal(File);
    return File;
  }

private:
  Bytes Image = Headers();

  // The parts of both headers that do not depend on the contents. Volume length, store size and
  // checksum stay 0 until Finish knows them.
  static Bytes Headers() {
    Bytes H(VARIABLES, 0);
    PutGuid(H, 16, G("fff12b8d-7696-4c8b-a985-2747075b4f50"));
    Put(H, 40, 4, 0x4856465F); // "_FVH"
    Put(H, 44, 4, 0x0004FEFF);
    Put(H, 48, 2, STORE);
    H[55] = 2;
    // One block map entry, a count and a block length; bytes 64 to 71 stay 0 and end the map.
    Put(H, 56, 4, 1);
    Put(H, 60, 4, 0x1000);
    PutGuid(H, STORE, G("aaf32c78-947b-439a-a180-2e144ec37792"));
    // The format byte, then the state byte: formatted and healthy. StoreNotHealthy spoils the
    // second.
    H[STORE + 20] = 0x5A;
    H[STORE + 21] = 0xFE;
    return H;
  }
};

// Two lists standing for the vendors' certificates that db starts with.
const Bytes VENDOR_LISTS =
    CertList(Bytes(300, 0xA1), "11111111-2222-3333-4444-555555555555") +
    CertList(Bytes(200, 0xB2), "66666666-7777-8888-9999-aaaaaaaaaaaa");

// Variables around db that must be left alone: other names, another vendor.
const std::vector<Var> BEFORE_DB = {
    {u"Boot0000", GLOBAL, VAR_ADDED, 0x7, Bytes(62, 0x10)},
    {u"db", DB, DELETED, TIME_AUTHENTICATED, Bytes(40, 0x20), 4},
    {u"dbx", DB, VAR_ADDED, TIME_AUTHENTICATED, Bytes(76, 0x30), 5},
};
// The db of the other vendor must stay first: tests that leave LIVE_DB out find it at index
// BEFORE_DB.size(). Its 9 bytes of data also put padding before the next variable.
const std::vector<Var> AFTER_DB = {
    {u"db", GLOBAL, VAR_ADDED, 0x7, Bytes(9, 0x40)},
    {u"MTC", GLOBAL, VAR_ADDED, 0x7, Bytes(4, 0x50)},
};
// Its data is the two vendor lists, 344 + 244 = 588 bytes.
const Var LIVE_DB = {u"db", DB, VAR_ADDED, TIME_AUTHENTICATED, VENDOR_LISTS, 7};

// The header, name and data of a variable: what a new copy takes of free space.
std::size_t RecordSize(const Var &V) {
  // Leaves out the padding Add puts after the data: LIVE_DB counts 60 + 6 + 588 = 654 bytes here
  // but takes up 656 in a layout.
  return 60 + 2 * V.Name.size() + 2 + V.Data.size();
}

StoreImage Layout(const std::vector<Var> &Vars) {
  StoreImage Store;
  for (const Var &V : Vars) {
    Store.Add(V);
  }
  return Store;
}
std::vector<Var> operator+(std::vector<Var> A, const std::vector<Var> &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// file_size throws when the file is missing, so a caller that is not sure of the file must check
// for it first, as Run does for out.fd.
Bytes ReadAll(const fs::path &Path) {
  Bytes Data(fs::file_size(Path));
  std::ifstream(Path, std::ios::binary)
      .read(reinterpret_cast<char *>(Data.data()),
            static_cast<std::streamsize>(Data.size()));
  return Data;
}
void WriteAll(const fs::path &Path, const Bytes &Data) {
  // The stream is a temporary, closed at the end of the statement, so the data is in the file
  // before a command is started on it.
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(Data.data()),
             static_cast<std::streamsize>(Data.size()));
}
int Shell(const std::string &Command) {
  int Status = std::system(Command.c_str());
  // A command ended by a signal gives -1, which no exit status can equal.
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

fs::path NewFolder() {
  // mkdtemp replaces the X's in this string itself, so after the call Template is the name of the
  // folder made.
  std::string Template = (fs::temp_directory_path() / "varstore_test.XXXXXX").string();
  if (mkdtemp(Template.data()) == nullptr) {
    // Thrown because GoogleTest's ASSERT macros work only in functions that return void.
    throw std::runtime_error("cannot make a folder in " +
                             fs::temp_directory_path().string());
  }
  return Template;
}

// Out is empty when the program left no out.fd, which is not the same as an out.fd of no bytes.
struct Outcome {
  int Status;
  std::string Errors;
  std::optional<Bytes> Out;
};

// Run is the path the tests take to the program: it writes the inputs into the test's own folder,
// runs the command there and brings back status, errors and output as an Outcome. The certificate
// members are public because lambdas in REFUSALS, outside the class, read them.
class Varstore : public ::testing::Test {
public:
  // A throwaway certificate, and its key as an example of what is none.
  static void SetUpTestSuite() {
    // GoogleTest calls this for each suite derived from the fixture, and they share these static
    // members. The certificate is made once and kept for the later suites.
    if (!CertDer.empty()) {
      return;
    }
    fs::path Dir = NewFolder();
    std::string Key = (Dir / "key.pem").string(), Pem = (Dir / "cert.pem").string();
    // -nodes leaves the key unencrypted, so that openssl does not stop to ask for a passphrase.
    ASSERT_EQ(
        Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
              "-subj /CN=varstore-test -days 1 -keyout " +
              Key + " -out " + Pem + " 2>/dev/null"),
        0);
    ASSERT_EQ(Shell("openssl x509 -in " + Pem + " -outform der -out " +
                    (Dir / "cert.der").string()),
              0);
    // Kept in memory so that the folder can go at once; Run writes the bytes out again for the
    // tests that need them.
    CertPem = ReadAll(Pem);
    CertDer = ReadAll(Dir / "cert.der");
    KeyPem = ReadAll(Key);
    fs::remove_all(Dir);
  }
  // Empty until SetUpTestSuite has run, so tables built at program start must not copy them. See
  // CertOf.
  static inline Bytes CertPem, CertDer, KeyPem;

protected:
  fs::path Dir;

  void SetUp() override { Dir = NewFolder(); }
  void TearDown() override { fs::remove_all(Dir); }

  // varstore IN OUT ARGS..., with files in the test's folder; a file given
  // as nothing is not written.
  Outcome
  Run(const std::optional<Bytes> &Store, const std::vector<std::string> &Args,
      const std::vector<std::pair<std::string, std::optional<Bytes>>> &Files = {}) {
    // A test may call Run more than once, and a file left by the call before would pass for this
    // one's output or input.
    fs::remove(Dir / "out.fd");
    fs::remove(Dir / "in.fd");
    if (Store) {
      WriteAll(Dir / "in.fd", *Store);
    }
    for (const auto &[Name, Data] : Files) {
      if (Data) {
        WriteAll(Dir / Name, *Data);
      }
    }
    std::string Command = "cd '" + Dir.string() + "' && " VARSTORE " in.fd out.fd";
    // The quotes keep an empty argument as an argument, which the NameEmpty case relies on. An
    // argument must not hold a single quote itself.
    for (const std::string &Arg : Args) {
      Command += " '" + Arg + "'";
    }
    // The redirection is resolved after the cd, so the file lands in Dir. The shell creates it
    // even if nothing is written, so ReadAll finds it after a silent run.
    int Status = Shell(Command + " 2>errors");
    Outcome Result{Status, "", std::nullopt};
    Bytes Errors = ReadAll(Dir / "errors");
    Result.Errors.assign(Errors.begin(), Errors.end());
    if (fs::exists(Dir / "out.fd")) {
      Result.Out = ReadAll(Dir / "out.fd");
    }
    return Result;
  }
  Outcome AppendDb(const Bytes &Store) {
    return Run(Store, {"--append-db", "cert.pem"}, {{"cert.pem", CertPem}});
  }
};

} // namespace

namespace {

// What the firmware's write leaves: the chosen copy deleted, a new one after
// the last variable with its data (kept by an append write) then ours, the
// rest untouched.
Bytes AfterWrite(std::vector<Var> Vars, std::size_t Chosen, const Bytes &Added,
                 std::size_t StoreSize, varstore::Write How = varstore::Write::Append) {
  // Takes name, vendor, attributes and Stamp over from the chosen copy, which is how a write is
  // expected to carry them.
  Var Copy = Vars[Chosen];
  // Set outright because the chosen copy may itself be at 0x3E, as in the LiveCopy cases.
  Copy.State = VAR_ADDED;
  // Append keeps the old data in front of Added; Replace starts from nothing.
  Copy.Data = (How == varstore::Write::Append ? Copy.Data : Bytes{}) + Added;
  Vars[Chosen].State = DELETED;
  return Layout(Vars + std::vector<Var>{Copy}).Finish(StoreSize);
}

// The usual store of BEFORE_DB, LIVE_DB and AFTER_DB uses 1224 bytes, its header included, which
// leaves 2872 for a new copy.
constexpr std::size_t ROOMY = 4096;

class CertificateForms : public Varstore, public ::testing::WithParamInterface<bool> {};

TEST_P(CertificateForms,
       AppendToDbDeletesTheOldCopyAndWritesOldListsThenOursAfterTheLast) {
  // The live db is at index 3, after a deleted db of the same vendor and before a db of another
  // vendor, so a search by name alone or one that ignores the state picks the wrong record.
  std::vector<Var> Vars = BEFORE_DB + std::vector<Var>{LIVE_DB} + AFTER_DB;
  const char *Name = GetParam() ? "cert.pem" : "cert.der";
  Outcome R = Run(Layout(Vars).Finish(ROOMY), {"--append-db", Name},
                  {{Name, GetParam() ? CertPem : CertDer}});
  ASSERT_EQ(R.Status, 0) << R.Errors;
  EXPECT_EQ(R.Errors, "");
  ASSERT_TRUE(R.Out);
  // Expects the DER bytes for both forms: a PEM input has to be decoded before it is stored.
  EXPECT_EQ(*R.Out, AfterWrite(Vars, BEFORE_DB.size(), CertList(CertDer), ROOMY));
  EXPECT_EQ(VolumeSum(*R.Out), 0);
}

INSTANTIATE_TEST_SUITE_P(, CertificateForms, ::testing::Bool(),
                         [](const auto &Info) { return Info.param ? "Pem" : "Der"; });

// The copy the firmware reads among several of db: the added one, else one
// whose deletion was cut short; a header alone holds nothing.
struct Copies {
  const char *Name;
  std::vector<std::uint8_t> States;
  std::size_t Live;

  std::vector<Var> Vars() const {
    std::vector<Var> Result;
    for (std::uint8_t State : States) {
      // Length and fill tell the copies apart: for states 0x3E then VAR_ADDED, the first holds 20
      // bytes of 0x3E and the second 21 bytes of VAR_ADDED. Picking the wrong one therefore
      // changes the result.
      Result.push_back(
          {u"db", DB, State, TIME_AUTHENTICATED, Bytes(20 + Result.size(), State)});
    }
    return Result;
  }
};

class LiveCopy : public Varstore, public ::testing::WithParamInterface<Copies> {};

TEST_P(LiveCopy, IsTheOneAppendedTo) {
  std::vector<Var> Vars = GetParam().Vars();
  Outcome R = AppendDb(Layout(Vars).Finish(ROOMY));
  ASSERT_EQ(R.Status, 0) << R.Errors;
  EXPECT_EQ(*R.Out, AfterWrite(Vars, GetParam().Live, CertList(CertDer), ROOMY));
}

TEST_P(LiveCopy, IsTheOneRead) {
  std::vector<Var> Vars = GetParam().Vars();
  Outcome R = Run(Layout(Vars).Finish(ROOMY),
                  {"--get", "db", varstore::IMAGE_SECURITY_DATABASE_GUID});
  ASSERT_EQ(R.Status, 0) << R.Errors;
  // With --get, the output is the variable's data alone, not a store.
  EXPECT_EQ(*R.Out, Vars[GetParam().Live].Data);
}

INSTANTIATE_TEST_SUITE_P(
    , LiveCopy,
    ::testing::Values(Copies{"InDeletedTransitionAlone", {0x3E}, 0},
                      Copies{"AddedAfterOneInDeletedTransition", {0x3E, VAR_ADDED}, 1},
                      Copies{"AddedBeforeOneInDeletedTransition", {VAR_ADDED, 0x3E}, 0},
                      Copies{"AddedAfterAHeaderAlone", {0x7F, VAR_ADDED}, 1}),
    [](const auto &Info) { return Info.param.Name; });

// The new copy fits when its header, name and data end at the store's end.
TEST_F(Varstore, FillsTheStoreToItsLastByteAndNoFurther) {
  std::vector<Var> Vars = BEFORE_DB + std::vector<Var>{LIVE_DB};
  Var Copy = LIVE_DB;
  Copy.Data = Copy.Data + CertList(CertDer);
  // Used counts the store header and the padding of the variables already there, 1076 bytes here;
  // the new record is counted without padding, since nothing follows it.
  std::size_t Exact = Layout(Vars).Used() + RecordSize(Copy);

  Outcome Fits = AppendDb(Layout(Vars).Finish(Exact));
  ASSERT_EQ(Fits.Status, 0) << Fits.Errors;
  EXPECT_EQ(*Fits.Out, AfterWrite(Vars, BEFORE_DB.size(), CertList(CertDer), Exact));

  // One byte less leaves RecordSize(Copy) - 1 free, the number the message has to give.
  Outcome Short = AppendDb(Layout(Vars).Finish(Exact - 1));
  EXPECT_EQ(Short.Status, 1);
  EXPECT_EQ(Short.Errors, "varstore: in.fd: no room: the variable needs " +
                              std::to_string(RecordSize(Copy)) +
                              " bytes, the store has " +
                              std::to_string(RecordSize(Copy) - 1) + " free\n");
  EXPECT_FALSE(Short.Out);
}

// --append and --set: what each does with a variable of that name and
// vendor, and one not there yet.
class Writes
    : public Varstore,
      public ::testing::WithParamInterface<std::pair<const char *, varstore::Write>> {};

TEST_P(Writes, AddAVariableNotThereYet) {
  std::vector<Var> Vars = BEFORE_DB + AFTER_DB;
  Bytes Data = {1, 2, 3, 4, 5};
  Outcome R =
      Run(Layout(Vars).Finish(ROOMY),
          {GetParam().first, "Test", "01234567-89ab-cdef-0123-456789abcdef", "data"},
          {{"data", Data}});
  ASSERT_EQ(R.Status, 0) << R.Errors;
  // A variable made anew gets attributes 0x7, and its count, time and key index are 0, the default
  // of Stamp.
  Var Added = {u"Test", G("01234567-89ab-cdef-0123-456789abcdef"), VAR_ADDED, 0x7, Data};
  EXPECT_EQ(*R.Out, Layout(Vars + std::vector<Var>{Added}).Finish(ROOMY));
}

TEST_P(Writes, ChangeTheVariableOfThatNameAndVendor) {
  std::vector<Var> Vars = BEFORE_DB + AFTER_DB;
  Bytes Data = {9, 8, 7};
  Outcome R =
      Run(Layout(Vars).Finish(ROOMY),
          {GetParam().first, "db", "8be4df61-93ca-11d2-aa0d-00e098032b8c", "data"},
          {{"data", Data}});
  ASSERT_EQ(R.Status, 0) << R.Errors;
  // With LIVE_DB left out, index 3 is the db of GLOBAL. --append leaves its 9 old bytes followed
  // by 9, 8, 7, twelve in all; --set leaves just the three. The deleted db of the other vendor
  // must not change.
  EXPECT_EQ(*R.Out, AfterWrite(Vars, BEFORE_DB.size(), Data, ROOMY, GetParam().second));
}

INSTANTIATE_TEST_SUITE_P(, Writes,
                         ::testing::Values(std::pair("--append", varstore::Write::Append),
                                           std::pair("--set", varstore::Write::Replace)),
                         [](const auto &Info) {
                           // Skips the two dashes, which GoogleTest does not allow in a test name,
                           // and leaves "append" or "set".
                           return std::string(Info.param.first + 2);
                         });

// --append-mok: a Machine Owner Key as MokList, which shim keeps with
// boot-service access alone, holds it.
TEST_F(Varstore, AppendMokAddsMokListWithBootServiceAccessAlone) {
  std::vector<Var> Vars = BEFORE_DB + AFTER_DB;
  Outcome R = Run(Layout(Vars).Finish(ROOMY), {"--append-mok", "cert.der"},
                  {{"cert.der", CertDer}});
  ASSERT_EQ(R.Status, 0) << R.Errors;
  // 0x3 is the usual 0x7 without the runtime access bit.
  Var Added = {u"MokList", G(varstore::SHIM_LOCK_GUID), VAR_ADDED, 0x3,
               CertList(CertDer)};
  EXPECT_EQ(*R.Out, Layout(Vars + std::vector<Var>{Added}).Finish(ROOMY));
}

TEST_F(Varstore, AppendMokAppendsToTheMokListThere) {
  Var Mok = {u"MokList", G(varstore::SHIM_LOCK_GUID), VAR_ADDED, 0x3,
             CertList(Bytes(40, 7))};
  std::vector<Var> Vars = BEFORE_DB + std::vector<Var>{Mok} + AFTER_DB;
  Outcome R = Run(Layout(Vars).Finish(ROOMY), {"--append-mok", "cert.pem"},
                  {{"cert.pem", CertPem}});
  ASSERT_EQ(R.Status, 0) << R.Errors;
  EXPECT_EQ(*R.Out, AfterWrite(Vars, BEFORE_DB.size(), CertList(CertDer), ROOMY));
}

TEST_F(Varstore, GetRefusesAVariableNotThere) {
  // The one db in this store is deleted and belongs to another vendor than the one asked for.
  Outcome R = Run(Layout(BEFORE_DB).Finish(ROOMY),
                  {"--get", "db", "8be4df61-93ca-11d2-aa0d-00e098032b8c"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Errors, "varstore: in.fd: the store holds no variable db\n");
  EXPECT_FALSE(R.Out);
}

// Inputs that are refused: exit status 1, one line naming the file and why,
// and no output.
struct Inputs {
  // An empty optional means that Run does not write the file, which is how the missing-file cases
  // are made.
  std::optional<Bytes> Store;
  std::optional<Bytes> Cert;
};

struct RefusalCase {
  const char *Name;
  std::function<void(Inputs &)> Spoil;
  const char *Line; // after "varstore: "
};

class Refused : public Varstore, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refused, WithOneLineAndNoOutput) {
  // Starts from inputs that work, the same store and certificate the append test succeeds with, so
  // that the refusal comes from what Spoil changed.
  Inputs In{Layout(BEFORE_DB + std::vector<Var>{LIVE_DB} + AFTER_DB).Finish(ROOMY),
            CertPem};
  GetParam().Spoil(In);
  Outcome R = Run(In.Store, {"--append-db", "cert"}, {{"cert", In.Cert}});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Errors, "varstore: " + std::string(GetParam().Line) + "\n");
  EXPECT_FALSE(R.Out);
}

// A spoiler that sets bytes of the store and, if Seal, keeps its checksum right.
std::function<void(Inputs &)> SetStore(std::size_t At, Bytes Value, bool Seal = true) {
  // Captures by copy, because the function is kept in REFUSALS and runs long after At, Value and
  // Seal are gone.
  return [=](Inputs &In) {
    std::copy(Value.begin(), Value.end(),
              In.Store->begin() + static_cast<std::ptrdiff_t>(At));
    // Without this, a change in the volume header would be refused for its checksum and the check
    // under test would not be reached. Past the first 72 bytes it changes nothing.
    if (Seal) {
      Reseal(*In.Store);
    }
  };
}
std::function<void(Inputs &)> StoreOf(std::vector<Var> Vars) {
  return [=](Inputs &In) { In.Store = Layout(Vars).Finish(ROOMY); };
}
// Takes a function instead of bytes because REFUSALS is built before SetUpTestSuite has made the
// certificate; Make runs within the test, when CertDer, CertPem and KeyPem are filled.
std::function<void(Inputs &)> CertOf(std::function<Bytes()> Make) {
  return [=](Inputs &In) { In.Cert = Make(); };
}
Bytes GuidBytes(const char *Text) {
  Guid Value = G(Text);
  return Bytes(Value.begin(), Value.end());
}
// Without a terminating zero, so that "_FVX" replaces just the four bytes of the signature.
Bytes Text(const std::string &Value) {
  return Bytes(Value.begin(), Value.end());
}
// The offset of the first variable's DataSize in the usual store.
constexpr std::size_t FIRST_DATA_SIZE = StoreImage::VARIABLES + 40;

// Most cases change one field and leave the rest valid. VolumeHeaderLengthOdd turns 72 into 71,
// StoreLongerThanItsVolume turns a size of 4096 into 0xFFFFFF, and VariablePastTheStoreEnd turns
// the first variable's 62 bytes of data into 65535.
const RefusalCase REFUSALS[] = {
    {"EmptyFile", [](Inputs &In) { In.Store = Bytes{}; },
     "in.fd: not a firmware volume: no _FVH signature"},
    {"NoVolumeSignature", SetStore(40, Text("_FVX")),
     "in.fd: not a firmware volume: no _FVH signature"},
    {"VolumeChecksumWrong", SetStore(50, {0x12}, false),
     "in.fd: firmware volume header checksum is wrong"},
    {"VolumeHeaderLengthOdd", SetStore(48, {71}),
     "in.fd: firmware volume header length is out of range"},
    {"VolumeLongerThanTheFile", [](Inputs &In) { In.Store->pop_back(); },
     "in.fd: firmware volume is longer than the file"},
    {"VolumeOfAnotherKind",
     SetStore(16, GuidBytes("8c8ce578-8a3d-4f1c-9935-896185c32dd3")),
     "in.fd: firmware volume holds no variable store"},
    {"StoreOfPlainVariables",
     SetStore(72, GuidBytes("ddcf3616-3275-4164-98b6-fe85707ffe7d")),
     "in.fd: not an authenticated variable store"},
    {"StoreNotHealthy", SetStore(72 + 21, {0xFF}),
     "in.fd: variable store is not formatted and healthy"},
    {"StoreLongerThanItsVolume", SetStore(72 + 16, {0xFF, 0xFF, 0xFF}),
     "in.fd: variable store size does not fit its volume"},
    {"VariablePastTheStoreEnd", SetStore(FIRST_DATA_SIZE, {0xFF, 0xFF}),
     "in.fd: a variable runs past the end of the store"},
    {"NoDb", StoreOf(AFTER_DB), "in.fd: the store holds no variable db"},
    {"DbDeletedOnly", StoreOf({BEFORE_DB[1]}), "in.fd: the store holds no variable db"},
    {"DbHeaderAlone", StoreOf({{u"db", DB, 0x7F, TIME_AUTHENTICATED, Bytes(8, 0)}}),
     "in.fd: the store holds no variable db"},
    {"DbOfAnotherVendor", StoreOf({AFTER_DB[0]}),
     "in.fd: the store holds no variable db"},
    {"FreeSpaceNotErased",
     [](Inputs &In) {
       // Used counts from the store's start, so the byte set to 0 is at 72 + 1224 + 100 = 1396, a
       // hundred bytes into the free space.
       std::size_t Free = Layout(BEFORE_DB + std::vector<Var>{LIVE_DB} + AFTER_DB).Used();
       (*In.Store)[StoreImage::STORE + Free + 100] = 0;
     },
     "in.fd: the store's free space is not erased"},
    {"StoreMissing", [](Inputs &In) { In.Store.reset(); }, "in.fd: cannot read"},
    {"CertMissing", [](Inputs &In) { In.Cert.reset(); }, "cert: cannot read"},
    {"CertRandomBytes", CertOf([] { return Bytes(500, 0x5C); }),
     "cert: not an X.509 certificate in DER or PEM"},
    {"CertEmpty", CertOf([] { return Bytes{}; }),
     "cert: not an X.509 certificate in DER or PEM"},
    {"CertDerOneByteShort",
     CertOf([] { return Bytes(Varstore::CertDer.begin(), Varstore::CertDer.end() - 1); }),
     "cert: not an X.509 certificate in DER or PEM"},
    {"CertDerOneByteLong", CertOf([] { return Varstore::CertDer + Bytes{0}; }),
     "cert: not an X.509 certificate in DER or PEM"},
    {"CertPemBrokenBase64", CertOf([] {
       Bytes Pem = Varstore::CertPem;
       // The BEGIN line takes 28 bytes with its newline, so byte 40 is in the first line of
       // Base64, where '!' is no valid character.
       Pem[40] = '!';
       return Pem;
     }),
     "cert: not an X.509 certificate in DER or PEM"},
    {"CertIsAPrivateKey", CertOf([] { return Varstore::KeyPem; }),
     "cert: not an X.509 certificate in DER or PEM"},
    {"CertIsTheStore", [](Inputs &In) { In.Cert = In.Store; },
     "cert: not an X.509 certificate in DER or PEM"},
};

INSTANTIATE_TEST_SUITE_P(, Refused, ::testing::ValuesIn(REFUSALS),
                         [](const auto &Info) { return Info.param.Name; });

// A folder opens as a file of no size, or of a huge one: neither is read.
TEST_F(Varstore, RefusesAFolderGivenForAFile) {
  fs::create_directory(Dir / "cert");
  // No contents are given for cert, since Run would otherwise try to write a file over the folder.
  Outcome R = Run(Layout({LIVE_DB}).Finish(ROOMY), {"--append-db", "cert"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Errors, "varstore: cert: cannot read\n");
  EXPECT_FALSE(R.Out);
}

// Wrong arguments: exit status 2, before any file is read.
struct ArgumentsCase {
  const char *Name;
  std::vector<std::string> Args; // after IN OUT
};

class WrongArguments : public Varstore,
                       public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(WrongArguments, ExitWithStatus2AndNoOutput) {
  // With no in.fd in the folder, a program that read its files first would fail with status 1, so
  // status 2 shows that the arguments were judged before.
  Outcome R = Run(std::nullopt, GetParam().Args);
  EXPECT_EQ(R.Status, 2);
  EXPECT_NE(R.Errors.find("usage: varstore IN OUT --append-db CERT"), std::string::npos);
  EXPECT_FALSE(R.Out);
}

INSTANTIATE_TEST_SUITE_P(
    , WrongArguments,
    ::testing::Values(
        ArgumentsCase{"NoOperation", {}}, ArgumentsCase{"AppendDbAlone", {"--append-db"}},
        ArgumentsCase{"AppendDbOfTwo", {"--append-db", "a", "b"}},
        ArgumentsCase{"AppendMokAlone", {"--append-mok"}},
        ArgumentsCase{"AppendMokOfTwo", {"--append-mok", "a", "b"}},
        ArgumentsCase{"UnknownOperation", {"--add-db", "cert"}},
        ArgumentsCase{"GuidCut", {"--append", "db", "d719b2cb", "data"}},
        ArgumentsCase{"GuidNotHex",
                      {"--append", "db", "d719b2cb-3d3a-4596-a3bc-dad00e67656g", "data"}},
        ArgumentsCase{"NameEmpty",
                      {"--append", "", "d719b2cb-3d3a-4596-a3bc-dad00e67656f", "data"}},
        ArgumentsCase{"SetWithoutFile",
                      {"--set", "db", "d719b2cb-3d3a-4596-a3bc-dad00e67656f"}},
        ArgumentsCase{"GetWithoutGuid", {"--get", "db"}},
        ArgumentsCase{"GetWithAFile",
                      {"--get", "db", "d719b2cb-3d3a-4596-a3bc-dad00e67656f", "data"}}),
    [](const auto &Info) { return Info.param.Name; });

// The stores the boot tests start from: Debian's, with Microsoft's two
// certificates in db.
std::vector<Bytes> SignatureLists(const Bytes &Data) {
  std::vector<Bytes> Lists;
  // A list header is 28 bytes; a shorter rest is left out of the result.
  for (std::size_t At = 0; At + 28 <= Data.size();) {
    // The list's whole size, header included, so adding it to At leads to the next list:
    // VENDOR_LISTS is cut at 0 and 344 and ends at 588.
    std::size_t Size = varstore::GetLe(Data, At + 16, 4);
    auto From = Data.begin() + static_cast<std::ptrdiff_t>(At);
    // A size that claims more than is left is cut to the end of Data, so the copy stays within it.
    Lists.emplace_back(
        From, From + static_cast<std::ptrdiff_t>(std::min(Size, Data.size() - At)));
    // A size of 0 would keep the loop in place for good, so it moves on by at least one byte.
    At += std::max<std::size_t>(Size, 1);
  }
  return Lists;
}

// Does not check the range: At + Size must lie within Image.
Bytes Slice(const Bytes &Image, std::size_t At, std::size_t Size) {
  auto From = Image.begin() + static_cast<std::ptrdiff_t>(At);
  return Bytes(From, From + static_cast<std::ptrdiff_t>(Size));
}

class PackagedStore : public Varstore,
                      public ::testing::WithParamInterface<const char *> {};

TEST_P(PackagedStore, DbHoldsItsTwoListsThenOurCertificate) {
  const char *Pem = "/usr/share/ovmf/PkKek-1-snakeoil.pem";
  if (!fs::exists(GetParam()) || !fs::exists(Pem)) {
    GTEST_SKIP() << GetParam() << " or " << Pem << " is not installed";
  }
  std::string Der = (Dir / "snakeoil.der").string();
  // openssl makes the DER form, so the expected list does not depend on varstore's own decoding.
  ASSERT_EQ(Shell(std::string("openssl x509 -in ") + Pem + " -outform der -out " + Der),
            0);
  Bytes In = ReadAll(GetParam());
  Outcome R = Run(In, {"--append-db", Pem});
  ASSERT_EQ(R.Status, 0) << R.Errors;

  varstore::Store Before = varstore::ReadStore(In), After = varstore::ReadStore(*R.Out);
  const varstore::Variable *Old = varstore::FindLive(Before, u"db", DB);
  const varstore::Variable *New = varstore::FindLive(After, u"db", DB);
  ASSERT_TRUE(Old && New);
  // The new record must begin exactly where the free space began before the write.
  EXPECT_EQ(New->Header, Before.Free);
  // Offset 2 of a variable's header is its state. The old record's place in the input is used on
  // the output because a write does not move records.
  EXPECT_EQ((*R.Out)[Old->Header + 2], DELETED);
  std::vector<Bytes> Lists = SignatureLists(Slice(*R.Out, New->Data, New->DataSize));
  ASSERT_EQ(Lists.size(), 3u);
  // The first two lists together must be the whole of the old data, byte for byte, so nothing was
  // lost or put between them.
  EXPECT_EQ(Lists[0] + Lists[1], Slice(In, Old->Data, Old->DataSize));
  EXPECT_EQ(Lists[2], CertList(ReadAll(Der)));
  EXPECT_EQ(R.Out->size(), In.size());
}

INSTANTIATE_TEST_SUITE_P(, PackagedStore,
                         ::testing::Values("/usr/share/OVMF/OVMF_VARS_4M.ms.fd",
                                           "/usr/share/AAVMF/AAVMF_VARS.ms.fd"),
                         [](const auto &Info) {
                           // Test names may not hold the slashes and dots of a path, and must
                           // differ within the suite, so another path in the list needs a name of
                           // its own here.
                           return std::string(Info.param).find("AAVMF") ==
                                          std::string::npos
                                      ? "Ovmf4M"
                                      : "Aavmf";
                         });

} // namespace
