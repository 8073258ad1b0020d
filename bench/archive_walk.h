// A small, independent walk over the entry headers of an LZH archive that
// starts at offset 0 (the benchmark archives do): method, sizes, CRC and
// where the packed data lies. Used to know how many bytes a run must
// produce and, for the engine-only runs, where each entry's data starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lzhbench {

struct ArchiveEntry {
  std::string name;
  std::string method;          // e.g. "-lh5-"
  std::int32_t methodCode = -1;  // 0..11 as the module numbers them, -1 unknown
  int level = 0;
  std::uint64_t dataOffset = 0;  // first packed byte
  std::uint32_t packedSize = 0;  // packed data only, extended headers excluded
  std::uint32_t originalSize = 0;
  std::uint16_t crc = 0;
};

// Empty optional when the file cannot be read or a header is cut short.
std::optional<std::vector<ArchiveEntry>> WalkArchive(const std::filesystem::path& archive);

std::int32_t MethodCodeOf(const std::string& method);

// Sum of the unpacked sizes.
std::uint64_t TotalOriginal(const std::vector<ArchiveEntry>& entries);
std::uint64_t TotalPacked(const std::vector<ArchiveEntry>& entries);

// The method of the archive's compressed entries when they all share one,
// else "mixed" (directories and stored entries are passed over).
std::string CommonMethod(const std::vector<ArchiveEntry>& entries);

}  // namespace lzhbench
