/*
 * Walks an archive's entry headers in order and copies each one's fields out, seeking over the
 * packed data in between. Open puts the file at the first header, then Next is called until it
 * returns false. The open file is the state of the walk: once it is closed, after an unreadable
 * header or a failed seek, each further Next returns false.
 */
#include "entry_details.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "decode/decode.h"
#include "entry_header.h"
#include "platform.h"
#include "temp_folder.h"
#include "text.h"

namespace lzhost {

namespace {

// Stops at the first NUL or at the field's size, so a field filled to its last byte needs no
// terminator.
std::string TextOf(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

struct EntryDetailsReader::Header {
  lzh::EntryHeader value{};
};

EntryDetailsReader::EntryDetailsReader() : header_(std::make_unique<Header>()) {}

// Defined here, where Header is a complete type, as unique_ptr needs to delete it.
EntryDetailsReader::~EntryDetailsReader() {
  if (in_ != nullptr) std::fclose(in_);
}

bool EntryDetailsReader::Open(const std::filesystem::path& archive, std::uint64_t archiveStart) {
  // The reader calls no host callback; it converts the names from the code
  // pages the loaded module was given (LZH_CODEPAGE), which lzhost reads in.
  lzh::os::SelectCodePages();
  in_ = OpenBinaryFile(archive, "rb");
  if (in_ != nullptr && !lzh::os::SeekFile(in_, static_cast<std::int64_t>(archiveStart), SEEK_SET)) {
    std::fclose(in_);
    in_ = nullptr;
  }
  return in_ != nullptr;
}

bool EntryDetailsReader::Next(EntryDetails& d) {
  if (in_ == nullptr) return false;
  // A reference to the buffer that the next call fills, so it shows the new entry from there on.
  const lzh::EntryHeader& h = header_->value;
  if (!lzh::ReadEntryHeader(in_, header_->value)) {
    std::fclose(in_);
    in_ = nullptr;
    return false;
  }
  // Clears what the previous entry left, since the optional fields below are set only when the
  // header has them.
  d = EntryDetails{};
  d.method.assign(h.Method.data(), h.Method.size());
  const std::int32_t code = lzh::MethodCodeOf(h);
  d.known = code >= 0;
  d.stored = lzh::IsStoredMethod(code);
  d.os = h.OsId;
  d.level = h.Level;
  // The flag keeps a missing mode apart from a stored 0; likewise below, where uid 0 is a real
  // owner.
  if (h.HasUnixMode != 0) d.mode = h.UnixMode;
  if (h.HasOwner != 0) d.uid = h.Uid, d.gid = h.Gid;
  d.user = TextOf(h.User.data(), h.User.size());
  d.group = TextOf(h.Group.data(), h.Group.size());
  d.comment = TextOf(h.Comment.data(), h.Comment.size());
  if (h.IsLink != 0) {
    // Backslash separators, as in the names; shown with slashes.
    d.link = AnsiToUtf8(TextOf(h.LinkTarget.data(), h.LinkTarget.size()));
    std::replace(d.link->begin(), d.link->end(), '\\', '/');
  }
  d.wideName = h.HasWideName != 0;
  // Moves to the next header. If that fails, this entry is still returned and the following call
  // ends the walk.
  if (!lzh::os::SeekFile(in_, static_cast<std::int64_t>(h.PackedSize), SEEK_CUR)) {
    std::fclose(in_);
    in_ = nullptr;
  }
  return true;
}

std::string OsName(std::uint8_t os) {
  struct Row {
    std::uint8_t id;
    const char* name;
  };
  // The OS IDs LZH writers put in their headers.
  constexpr std::array<Row, 16> Names = {{{'M', "MS-DOS"}, {'2', "OS/2"}, {'9', "OS-9"}, {'K', "OS-9/68k"},
                                          {'3', "OS/386"}, {'H', "Human68K"}, {'U', "Unix"}, {'C', "CP/M"},
                                          {'F', "FLEX"}, {'m', "Macintosh"}, {'R', "Runser"}, {'T', "TownsOS"},
                                          {'X', "XOSK"}, {'w', "Windows 95"}, {'W', "Windows NT"}, {'J', "Java"}}};
  if (os == 0) return "-";
  for (const Row& r : Names)
    if (r.id == os) return r.name;
  // A space would be invisible as a character, so it is handled before the printable range: 'A'
  // gives "A", 0x80 gives "0x80".
  if (os == 0x20) return "LHARK";
  if (os >= 0x21 && os < 0x7F) return std::string(1, static_cast<char>(os));
  return fmt::format("0x{:02X}", os);
}

}  // namespace lzhost
