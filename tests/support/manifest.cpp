/*
 * Turns the corpus's JSON description into plain structs that tests can compare against.
 * LoadManifest parses the whole document, then walks its archives in order and passes each entry
 * object to ReadEntry and each end text to ReadEnd. Absent or null fields mostly fall back to
 * defaults, while malformed values throw. Those exceptions are caught only in LoadManifest, so the
 * helpers need no error results of their own.
 */
#include "manifest.h"

#include <fstream>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace testsupport {

namespace {

using nlohmann::json;

// A value of the wrong JSON kind still throws from get. Numbers are converted without a range
// check, so 300 read as std::uint8_t becomes 44.
template <typename T>
T Get(const json& object, const char* key, T fallback = T{}) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  return it->get<T>();
}

// Keeps an absent field distinct from a stored 0, which Get with its default fallback cannot do.
template <typename T>
std::optional<T> GetOptional(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

// Takes two digits per byte, high half first, in either case: "4a" gives 4 * 16 + 10 = 74.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = nibble(hex[i]);
    const int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) throw std::runtime_error("bad hex in name_hex");
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

ManifestEntry ReadEntry(const json& e) {
  ManifestEntry m;
  m.offset = Get<std::uint64_t>(e, "offset");
  m.dataOffset = Get<std::uint64_t>(e, "data_offset");
  m.level = Get<int>(e, "level");
  m.headerSize = Get<int>(e, "header_size");
  m.method = Get<std::string>(e, "method");
  m.packed = Get<std::uint32_t>(e, "packed");
  m.original = Get<std::uint32_t>(e, "original");
  m.timestamp = Get<std::uint32_t>(e, "timestamp");
  m.attribute = Get<std::uint8_t>(e, "attribute");
  m.hasCrc = Get<int>(e, "has_crc") != 0;
  m.crc = Get<std::uint16_t>(e, "crc");
  m.osId = Get<std::uint8_t>(e, "os_id");
  m.name = FromHex(Get<std::string>(e, "name_hex"));
  // The fallback is 1 here, so an entry counts as known unless the manifest says 0.
  m.knownMethod = Get<int>(e, "known_method", 1) != 0;
  m.unixException = Get<int>(e, "unix_exception") != 0;
  m.shortLevel2 = Get<int>(e, "short_level2") != 0;
  m.unixTime = GetOptional<std::uint32_t>(e, "unix_time");
  m.fileTime = GetOptional<std::uint64_t>(e, "filetime");
  m.packed64 = GetOptional<std::uint64_t>(e, "packed64");
  m.original64 = GetOptional<std::uint64_t>(e, "original64");
  m.codePage = GetOptional<std::uint32_t>(e, "codepage");
  auto oracle = e.find("oracle");
  if (oracle != e.end() && oracle->is_object()) {
    m.hasOracle = true;
    m.oracleStatus = Get<std::string>(*oracle, "status");
    m.oracleLength = Get<std::uint64_t>(*oracle, "length");
    m.oracleSha256 = Get<std::string>(*oracle, "sha256");
  }
  m.verified = Get<int>(e, "verified") != 0;
  return m;
}

// A missing "end" arrives as an empty string, matches nothing and throws.
ManifestEnd ReadEnd(const std::string& text) {
  if (text == "end") return ManifestEnd::End;
  if (text == "beyond end (3)") return ManifestEnd::BeyondEnd;
  if (text == "not recognised") return ManifestEnd::NotRecognised;
  // Only the prefix is compared because a reason may follow it; endText keeps the full text.
  if (text.rfind("ERR_DATA", 0) == 0) return ManifestEnd::ErrData;
  throw std::runtime_error("unknown end: " + text);
}

}  // namespace

std::optional<std::vector<ManifestArchive>> LoadManifest(const std::filesystem::path& corpusDir) {
  std::ifstream in(corpusDir / "MANIFEST.json", std::ios::binary);
  if (!in) return std::nullopt;
  try {
    const json root = json::parse(in);
    std::vector<ManifestArchive> archives;
    for (const json& a : root) {
      ManifestArchive m;
      m.path = Get<std::string>(a, "archive");
      m.size = Get<std::uint64_t>(a, "size");
      if (auto it = a.find("archive_start"); it != a.end() && !it->is_null()) m.archiveStart = it->get<std::uint64_t>();
      m.endText = Get<std::string>(a, "end");
      m.end = ReadEnd(m.endText);
      // Unlike Get, at throws when "entries" is absent, so an archive without entries still needs
      // an empty array.
      for (const json& e : a.at("entries")) m.entries.push_back(ReadEntry(e));
      archives.push_back(std::move(m));
    }
    return archives;
  } catch (const std::exception&) {
    // One bad record discards the archives already read, so callers never see a partial list.
    return std::nullopt;
  }
}

}  // namespace testsupport
