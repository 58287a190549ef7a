// SPDX-License-Identifier: MIT
// The rules a strict loader (shim's, for one) holds an image's layout to:
// where each section's file data lies, where it lands in memory, and the
// header fields that describe both.
#pragma once

#include <string>
#include <vector>

#include "pe_image.h"

namespace Rule {
constexpr char RAW_DATA_IN_FILE[] = "raw data within the file";
constexpr char RAW_DATA_AFTER_HEADERS[] = "raw data at or after the headers";
constexpr char RAW_DATA_ALIGNED[] = "raw data size and place on file alignment";
constexpr char INITIALISED_HAS_DATA[] = "code or initialised data has file data";
constexpr char UNINITIALISED_HAS_NONE[] = "uninitialised data has no file data";
constexpr char ASCENDING[] = "sections ascending, without overlap";
constexpr char SECTIONS_ALIGNED[] = "sections on section alignment";
constexpr char FIRST_AFTER_HEADERS[] = "first section after the headers";
constexpr char HEADERS_ALIGNED[] = "headers' size on file alignment";
constexpr char HEADERS_HOLD_TABLE[] = "headers hold the section table, within the file";
constexpr char IMAGE_SIZE[] = "image size ends with the last section";
} // namespace Rule

// The rules File breaks, each as "RULE: where"; none for a well-formed image.
std::vector<std::string> BrokenLayoutRules(const Bytes &File);
