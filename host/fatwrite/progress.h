// SPDX-License-Identifier: MIT
// Progress of a long copy on standard error: nothing for the first two
// seconds, then on a terminal one line rewritten in place, elsewhere a line
// every five seconds; a last line when it ends, if any was shown.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

class Progress {
public:
  Progress(std::string Label, uint64_t Files, uint64_t Bytes)
      : Label(std::move(Label)), Files(Files), Bytes(Bytes), Terminal(isatty(2)) {}

  // FILES more files, BYTES more bytes copied.
  void Copied(uint64_t MoreFiles, uint64_t MoreBytes) {
    FilesDone += MoreFiles;
    BytesDone += MoreBytes;
    auto Now = Clock::now();
    if (Now - Start >= std::chrono::seconds(2) && Now - Shown >= Every()) {
      Show(false);
      Shown = Now;
    }
  }

  void Finish() {
    if (Shown != Clock::time_point{}) {
      Show(true);
    }
  }

private:
  using Clock = std::chrono::steady_clock;

  Clock::duration Every() const {
    return Terminal ? std::chrono::milliseconds(250) : std::chrono::seconds(5);
  }

  void Show(bool Last) {
    constexpr uint64_t MiB = 1 << 20;
    std::fprintf(stderr, "%s%s: copied %llu of %llu files, %llu of %llu MiB%s",
                 Terminal ? "\r" : "", Label.c_str(),
                 static_cast<unsigned long long>(FilesDone),
                 static_cast<unsigned long long>(Files),
                 static_cast<unsigned long long>((BytesDone + MiB - 1) / MiB),
                 static_cast<unsigned long long>((Bytes + MiB - 1) / MiB),
                 Terminal && !Last ? "" : "\n");
    std::fflush(stderr);
  }

  std::string Label;
  uint64_t Files, Bytes, FilesDone = 0, BytesDone = 0;
  bool Terminal;
  Clock::time_point Start = Clock::now(), Shown{};
};
