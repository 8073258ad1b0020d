// Reader for the real-world corpus description, MANIFEST.json (see the
// corpus folder's README.md): what every archive in the corpus must list
// and extract to. Test support only.
//
// Usage:
//   auto manifest = testsupport::LoadManifest(LZH_CORPUS_DIR);
//   if (!manifest) GTEST_SKIP() << "corpus missing";
//   for (const testsupport::ManifestArchive& a : *manifest) {
//     std::filesystem::path file = std::filesystem::path(LZH_CORPUS_DIR) / a.path;
//     ...
//   }
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// One entry header as the manifest describes it.
struct ManifestEntry {
  std::uint64_t offset = 0;       // file offset of the header
  std::uint64_t dataOffset = 0;   // file offset of the packed data
  int level = 0;                  // header level 0 to 3
  int headerSize = 0;             // the stored header size S
  std::string method;             // method ID, e.g. "-lh5-"
  std::uint32_t packed = 0;       // packed size as listed (level 1: minus the extended headers)
  std::uint32_t original = 0;     // unpacked size
  std::uint32_t timestamp = 0;    // raw time field: MS-DOS local (levels 0/1) or UNIX time (level 2)
  std::uint8_t attribute = 0;     // the header's Attribute (type-0x40 header), unmasked
  bool hasCrc = false;
  std::uint16_t crc = 0;
  std::uint8_t osId = 0;
  // The path bytes after the directory join and slash replacement, before
  // the OEM-to-ANSI conversion.
  std::vector<std::uint8_t> name;
  bool knownMethod = true;        // false: extraction reports ERR_METHOD
  bool unixException = false;     // level 0, OS "U" with its extension: name kept exactly as stored
  bool shortLevel2 = false;       // level-2 header two bytes short (final size field after S)
  // Where the header carries them: the last write in UNIX seconds, UTC
  // (0x54, the level-0 Unix extension, the level-2/3 field), the 0x41
  // FILETIME, the 0x42 sizes, the 0x46 code page.
  std::optional<std::uint32_t> unixTime;
  std::optional<std::uint64_t> fileTime;
  std::optional<std::uint64_t> packed64;
  std::optional<std::uint64_t> original64;
  std::optional<std::uint32_t> codePage;
  // Decodable methods only (hasOracle): with `verified` the module must
  // produce exactly oracleLength bytes with oracleSha256 and report nothing;
  // without it the data is damaged or of another variant and must be reported.
  bool hasOracle = false;
  bool verified = false;
  std::uint64_t oracleLength = 0;
  std::string oracleSha256;       // lower-case hex
  std::string oracleStatus;       // "ok" or "fail:..."
};

enum class ManifestEnd {
  End,            // "end": GetListItem returns 0, nothing reported
  BeyondEnd,      // "beyond end (3)": GetListItem returns 3
  ErrData,        // "ERR_DATA: <why>": the header reader reports ERR_DATA
  NotRecognised,  // "not recognised": Open returns 0
};

struct ManifestArchive {
  std::string path;                          // below the corpus folder, '/' separators
  std::uint64_t size = 0;                    // file size
  std::optional<std::uint64_t> archiveStart; // empty: Open does not recognise the file
  ManifestEnd end = ManifestEnd::End;
  std::string endText;                       // the manifest's text, e.g. "ERR_DATA: ext past header"
  std::vector<ManifestEntry> entries;        // in archive order from archiveStart
};

// Reads corpusDir/MANIFEST.json. Empty when the file is missing or cannot
// be parsed (tests then skip).
std::optional<std::vector<ManifestArchive>> LoadManifest(const std::filesystem::path& corpusDir);

}  // namespace testsupport
