// Module-global state of the host boundary: one listing and one extraction
// at a time, on the host's thread.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lzh {

// Listing (Open .. Close).
extern std::FILE* ListStream;
extern std::int64_t ArchiveStart;  // offset of the first header; also where Extract starts
extern std::int64_t ArchiveSize;
extern std::int64_t ListPos;       // offset of the next header to list

// Extraction (one Extract call).
extern std::uint8_t TestMode;
extern std::int64_t ProgressDone;   // bytes of the current entry handed on so far
extern std::int64_t ProgressTotal;  // the current entry's unpacked size

}  // namespace lzh
