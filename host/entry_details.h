// What the listing of the module does not carry about an entry (method, OS,
// header level, Unix mode and owner, comment), read from the archive with the
// module's own header reader, linked into lzhost. The only place lzhost
// touches that reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

// Reads the entries' details one at a time in archive order, from the
// archive's first header on, as the listing walks the same headers; the
// walk ends sooner when a header does not read (a damaged header ends the
// module's as well).
class EntryDetailsReader {
 public:
  EntryDetailsReader();
  ~EntryDetailsReader();
  EntryDetailsReader(const EntryDetailsReader&) = delete;
  EntryDetailsReader& operator=(const EntryDetailsReader&) = delete;

  bool Open(const std::filesystem::path& archive, std::uint64_t archiveStart);
  // The next entry's; false past the last one.
  bool Next(EntryDetails& details);

 private:
  struct Header;
  std::FILE* in_ = nullptr;
  std::unique_ptr<Header> header_;
};

// The OS ID in words ("MS-DOS", "Unix", ...), or the byte as a character.
std::string OsName(std::uint8_t os);

}  // namespace lzhost
