// The entries of an LZH archive that starts at offset 0 (the benchmark
// archives do), read with the module's own header reader: method, sizes,
// CRC and where the packed data lies. Used to know how many bytes a run
// must produce and, for the engine-only runs, where each entry's data
// starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lzhbench {

struct ArchiveEntry {
  std::string method;            // as stored, e.g. "-lh5-"
  std::int32_t methodCode = -1;  // the module's MethodCode (LHARK's -lh7- its own), -1 unknown
  std::uint64_t dataOffset = 0;  // first packed byte
  std::uint32_t packedSize = 0;  // packed data only, extended headers excluded
  std::uint32_t originalSize = 0;
  std::uint16_t crc = 0;
};

// Empty optional when the file cannot be read or a header is damaged.
std::optional<std::vector<ArchiveEntry>> WalkArchive(const std::filesystem::path& archive);

// True for an entry whose bytes go through a window loop and ProcessData
// (not stored, not a directory, a method the module decodes).
bool Decoded(const ArchiveEntry& entry);

// Bytes the module hands to ProcessData for these entries.
std::uint64_t DecodedBytes(const std::vector<ArchiveEntry>& entries);
std::uint64_t TotalPacked(const std::vector<ArchiveEntry>& entries);

// The first decoded entry when all decoded entries share its method (LHARK's
// -lh7- apart from the standard one), else null (mixed, or none).
const ArchiveEntry* CommonMethod(const std::vector<ArchiveEntry>& entries);

}  // namespace lzhbench
