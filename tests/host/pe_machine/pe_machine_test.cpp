// SPDX-License-Identifier: MIT
// pe_machine IN OUT MACHINE as the ARM32 image build runs it: OUT is IN
// with the file header's Machine set and every other byte as it was; an
// input it cannot patch, or a machine that is no 16-bit number, is refused
// on one line with exit status 1, before OUT is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "program.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Where the image below puts its PE signature, and the fields after it.
constexpr size_t PE = 0x80, MACHINE = PE + 4, CHECKSUM = PE + 24 + 64;
constexpr size_t CHECKSUM_END = CHECKSUM + 4;

void Put(Bytes &Image, size_t At, uint64_t Value, unsigned Size) {
  for (unsigned I = 0; I < Size; I++) {
    Image.at(At + I) = uint8_t(Value >> (8 * I));
  }
}

// As much of a PE image as pe_machine reads, as lld-link leaves an ARM32
// one: "MZ", the signature's offset at 0x3C, "PE\0\0", the machine ARMNT
// and a checksum of 0; every other byte differs from its neighbours, so
// that one changed shows.
Bytes Image(size_t Size = 0x200) {
  Bytes Out(Size);
  for (size_t I = 0; I < Size; I++) {
    Out[I] = uint8_t(I * 7 + 3);
  }
  Out[0] = 'M';
  Out[1] = 'Z';
  Put(Out, 0x3C, PE, 4);
  Put(Out, PE, 0x00004550, 4); // "PE\0\0"
  Put(Out, MACHINE, 0x01C4, 2);
  Put(Out, CHECKSUM, 0, 4);
  return Out;
}

class PeMachine : public host_test::ProgramTest {
protected:
  // pe_machine in.efi out.efi MACHINE on Input; the status, Errors and
  // whether out.efi was written.
  int Patch(const Bytes &Input, const std::string &Machine) {
    host_test::WriteFile(Dir / "in.efi", Input);
    return Run(PE_MACHINE " in.efi out.efi '" + Machine + "'");
  }
  bool Written() const { return std::filesystem::exists(Dir / "out.efi"); }
};

struct WriteCase {
  const char *Name;
  Bytes Input;
  const char *Machine;
  uint16_t Expected;
};

class PeMachineWrites : public PeMachine,
                        public ::testing::WithParamInterface<WriteCase> {};

TEST_P(PeMachineWrites, TheMachineAndEveryOtherByteAsItWas) {
  ASSERT_EQ(Patch(GetParam().Input, GetParam().Machine), 0) << Errors;
  EXPECT_EQ(Errors, "");
  Bytes Expected = GetParam().Input;
  Put(Expected, MACHINE, GetParam().Expected, 2);
  EXPECT_EQ(host_test::ReadFile(Dir / "out.efi"), Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, PeMachineWrites,
    ::testing::Values(WriteCase{"ArmThumbMixedInHex", Image(), "0x01C2", 0x01C2},
                      WriteCase{"InDecimal", Image(), "450", 0x01C2},
                      WriteCase{"Largest", Image(), "0xFFFF", 0xFFFF},
                      WriteCase{"Zero", Image(), "0", 0},
                      WriteCase{"FileEndingWithTheChecksum", Image(CHECKSUM_END),
                                "0x01C2", 0x01C2}),
    [](const auto &Info) { return Info.param.Name; });

struct RefusalCase {
  const char *Name;
  std::function<void(Bytes &)> Spoil; // of Image()
  const char *Machine;
  const char *Why; // after "pe_machine: WHAT: "; WHAT is the machine or in.efi
};

class PeMachineRefuses : public PeMachine,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PeMachineRefuses, WithOneLineAndNoOutput) {
  Bytes Input = Image();
  GetParam().Spoil(Input);
  EXPECT_EQ(Patch(Input, GetParam().Machine), 1);
  std::string Machine = GetParam().Machine;
  bool OfMachine = std::string(GetParam().Why) == "not a 16-bit machine number";
  EXPECT_EQ(Errors, "pe_machine: " + (OfMachine ? Machine : "in.efi") + ": " +
                        GetParam().Why + "\n");
  EXPECT_FALSE(Written());
}

auto Unspoilt = [](Bytes &) {};
auto CutTo(size_t Size) {
  return [=](Bytes &Image) { Image.resize(Size); };
}
auto Set(size_t At, uint64_t Value, unsigned Size) {
  return [=](Bytes &Image) { Put(Image, At, Value, Size); };
}

const RefusalCase REFUSALS[] = {
    {"MachineEmpty", Unspoilt, "", "not a 16-bit machine number"},
    {"MachineAName", Unspoilt, "ARMTHUMB_MIXED", "not a 16-bit machine number"},
    {"MachineWithMore", Unspoilt, "0x01C2x", "not a 16-bit machine number"},
    {"MachineOnePastSixteenBits", Unspoilt, "0x10000", "not a 16-bit machine number"},
    {"MachineNegative", Unspoilt, "-1", "not a 16-bit machine number"},
    {"Empty", CutTo(0), "0x01C2", "not a PE image"},
    {"NoMz", Set(0, 'X', 1), "0x01C2", "not a PE image"},
    {"EndingWithinTheSignaturesOffset", CutTo(0x3F), "0x01C2", "not a PE image"},
    {"SignaturePastTheEnd", Set(0x3C, 0xFFFFFFF0, 4), "0x01C2", "not a PE image"},
    {"NoPeSignature", Set(PE + 3, 1, 1), "0x01C2", "not a PE image"},
    {"EndingWithinTheChecksum", CutTo(CHECKSUM_END - 1), "0x01C2", "not a PE image"},
    {"ChecksumLowByte", Set(CHECKSUM, 1, 1), "0x01C2",
     "has a checksum, which the new machine would break"},
    {"ChecksumHighByte", Set(CHECKSUM + 3, 0x80, 1), "0x01C2",
     "has a checksum, which the new machine would break"},
};

INSTANTIATE_TEST_SUITE_P(, PeMachineRefuses, ::testing::ValuesIn(REFUSALS),
                         [](const auto &Info) { return Info.param.Name; });

TEST_F(PeMachine, RefusesAnInputItCannotRead) {
  EXPECT_EQ(Run(PE_MACHINE " in.efi out.efi 0x01C2"), 1);
  EXPECT_EQ(Errors, "pe_machine: in.efi: cannot be read\n");
  EXPECT_FALSE(Written());
}

TEST_F(PeMachine, RefusesAnOutputItCannotWrite) {
  host_test::WriteFile(Dir / "in.efi", Image());
  EXPECT_EQ(Run(PE_MACHINE " in.efi none/out.efi 0x01C2"), 1);
  EXPECT_EQ(Errors, "pe_machine: none/out.efi: cannot be written\n");
}

TEST_F(PeMachine, SaysItsUsageForOtherArguments) {
  host_test::WriteFile(Dir / "in.efi", Image());
  for (const char *Arguments : {"", " in.efi out.efi", " in.efi out.efi 0x01C2 more"}) {
    EXPECT_EQ(Run(std::string(PE_MACHINE) + Arguments), 2) << Arguments;
    EXPECT_EQ(Errors, "usage: pe_machine IN OUT MACHINE\n") << Arguments;
    EXPECT_FALSE(Written()) << Arguments;
  }
}

} // namespace
