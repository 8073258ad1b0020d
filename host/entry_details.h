// What the listing of the module does not carry about an entry (method, OS,
// header level, Unix mode and owner, comment), read from the archive with the
// module's own header reader, linked into lzhost. The only place lzhost
// touches that reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lzhost {

struct EntryDetails {
  std::string method;  // the method ID as stored, e.g. "-lh5-"
  bool known = false;  // a method the module extracts
  bool stored = false; // data kept as is (-lh0-, -lz4-, -pm0-): the module hands none of it to ProcessData
  std::uint8_t os = 0; // the creator's OS ID byte, 0 when absent
  int level = 0;
  std::optional<std::uint16_t> mode;  // Unix st_mode
  std::optional<std::uint16_t> uid, gid;
  std::string user, group, comment;   // as stored; empty when absent
  // A symbolic link: what it points to (UTF-8; empty when the archive lost
  // it).
  std::optional<std::string> link;
  bool wideName = false;  // the name was stored in UTF-16 (extended headers 0x44/0x45)
};

// The details of the first `count` entries from `archiveStart` on, in archive
// order; fewer when the headers end sooner (a damaged header ends the walk,
// as it ends the module's).
std::vector<EntryDetails> ReadEntryDetails(const std::filesystem::path& archive, std::uint64_t archiveStart,
                                           std::size_t count);

// The OS ID in words ("MS-DOS", "Unix", ...), or the byte as a character.
std::string OsName(std::uint8_t os);

}  // namespace lzhost
