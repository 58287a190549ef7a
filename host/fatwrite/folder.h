// SPDX-License-Identifier: MIT
// A folder read as FAT will hold it: links followed as cp -rL follows them
// (a link to a file gives the file, a link to a folder its contents), each
// folder's entries in the byte order of their names, with their FAT names;
// refused, on the first thing that FAT cannot hold or that cannot be
// followed, by an exception whose text names the path and the problem.
#pragma once
#include "fat_names.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace fat {

struct Entry {
  std::filesystem::path Source;
  bool Folder = false;
  uint64_t Bytes = 0; // a file's size, a folder's slots times 32
  struct timespec Modified = {};
  fat::Name Name;
  std::vector<Entry> Children;
  uint32_t First = 0, Clusters = 0;
};

struct Tree {
  Entry Root;
  uint64_t Files = 0, Bytes = 0;
};

// FOLDER's tree; its root's entry FIRST, if it has one, before the rest,
// and room in the root for EXTRA_ROOT_SLOTS more.
Tree ReadFolder(const std::filesystem::path &Folder, const std::string &First,
                uint32_t ExtraRootSlots);

} // namespace fat
