// Prepare, Open, GetListItem, Close: how the host learns about the format,
// how an archive is recognised in the first bytes of a file, and how its
// entries are listed one by one.
//
// Positions are 64-bit throughout and entry sizes are unsigned values (the
// 32-bit fields, or the 64-bit ones of a type-0x42 header, at most 2^62),
// so archives past 2 GiB and 4 GiB list and an entry of 2 GiB or more is
// never shown with a negative size.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "entry_header.h"
#include "host_calls.h"
#include "module_state.h"
#include "platform.h"

namespace lzh {

std::FILE* ListStream = nullptr;
std::int64_t ArchiveStart = 0;
std::int64_t ArchiveSize = 0;
std::int64_t ListPos = 0;

namespace {

constexpr std::uint32_t FormatVersion = 2;
constexpr std::uint64_t FormatFlags = 0x201;
constexpr std::array<std::uint8_t, 8> FormatSignature1 = {0x2D, 0x00, 0x6C, 0x00, 0x68, 0x00, 0x01, 0x01};
constexpr std::array<std::uint8_t, 4> FormatSignature2 = {0x2D, 0x00, 0x02, 0x01};
constexpr char FormatExtensions[] = "lzh|lha";  // 8 bytes with the NUL
constexpr char FormatName[] = "LZH";
constexpr std::uint32_t ListExtraKind = 8;
constexpr std::uint32_t DirectoryAttribute = 0x10;
constexpr std::uint32_t LinkAttribute = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT: how Windows marks a link

// The method IDs other than -lh0- to -lh9- that an archive may start with
// (directories, LArc's methods, PMarc's): they are taken only where the
// header around them holds together, since such strings turn up in
// self-extractor stubs and other data.
constexpr std::array<std::array<char, 5>, 8> CheckedMethods{{
    {'-', 'l', 'h', 'd', '-'}, {'-', 'l', 'z', 's', '-'}, {'-', 'l', 'z', '4', '-'}, {'-', 'l', 'z', '5', '-'},
    {'-', 'l', 'h', 'x', '-'}, {'-', 'p', 'm', '0', '-'}, {'-', 'p', 'm', '1', '-'}, {'-', 'p', 'm', '2', '-'},
}};

bool IsDigitMethod(const std::uint8_t* p) {
  return p[0] == '-' && p[1] == 'l' && p[2] == 'h' && static_cast<std::uint8_t>(p[3] - '0') <= 9 && p[4] == '-';
}

bool IsCheckedMethod(const std::uint8_t* p) {
  return std::any_of(CheckedMethods.begin(), CheckedMethods.end(),
                     [p](const std::array<char, 5>& id) { return std::memcmp(p, id.data(), id.size()) == 0; });
}

// Does the header that begins at h hold together within the n bytes of the
// buffer? The header reader reads it there: an entry does, and so does a
// sound header whose name is too long or whose header CRC differs (the walk
// then reports it as damaged, where a damaged header belongs).
bool HeaderHoldsTogether(const std::uint8_t* data, std::int64_t n, std::int64_t h) {
  EntryHeader header;
  const HeaderOutcome outcome =
      ParseEntryHeader(data + h, static_cast<std::size_t>(n - h), header).outcome;
  return outcome == HeaderOutcome::Entry || outcome == HeaderOutcome::Refused || outcome == HeaderOutcome::BadCrc;
}

// Does a method ID stand at `i`, in a header that begins at i - 2 with its
// level byte at i + 18? -lh0- to -lh9- at levels 0 to 2 always; the other
// known IDs at levels 0 to 3, and -lh0- to -lh9- at level 3, only where
// the header holds together.
bool SignatureAt(const std::uint8_t* data, std::int64_t count, std::int64_t i) {
  if (i + 18 >= count) return false;
  const std::uint8_t* p = data + i;
  const std::uint8_t level = p[18];
  const bool digit = IsDigitMethod(p);
  if (digit && level <= 2) return true;
  if (level > 3 || !(digit || IsCheckedMethod(p))) return false;
  return HeaderHoldsTogether(data, count, i - 2);
}

// Amiga LhASFX 1.2 self-extractors carry this text in their stub and, after
// it, a small archive of the stub's own (its usage text) before the archive
// proper.
constexpr std::string_view LhaSfxText = "LhASFX V1.2,";

// The position of the first method ID the scan takes at `from` or after, or
// -1.
std::int64_t FindSignature(const std::uint8_t* data, std::int64_t count, std::int64_t from) {
  for (std::int64_t i = from; i < count - 5; ++i)
    if (SignatureAt(data, count, i)) return i;
  return -1;
}

// Last-write time for the host, in UTC; 0: no time known.
std::uint64_t ListedTime(const EntryHeader& header) {
  os::FileTime utc = 0;
  return LastWriteTime(header, utc) ? utc : 0;
}

void CloseListStream() {
  if (ListStream != nullptr) std::fclose(ListStream);
  ListStream = nullptr;
}

}  // namespace

}  // namespace lzh

using namespace lzh;

LZH_EXPORT std::uint8_t Prepare(const void* callbackTable, void* formatInfo) {
  if (LoadField<std::uint32_t>(formatInfo, format_info::HostValue) < format_info::MinimumHostValue) {
    StoreField<std::uint32_t>(formatInfo, format_info::RefusedCode, 2);
    return 0;
  }
  auto* info = static_cast<std::uint8_t*>(formatInfo);
  StoreField<std::uint32_t>(info, format_info::Version, FormatVersion);
  StoreField<std::uint64_t>(info, format_info::Flags, FormatFlags);
  std::memcpy(info + format_info::Signature1, FormatSignature1.data(), FormatSignature1.size());
  std::memcpy(info + format_info::Signature2, FormatSignature2.data(), FormatSignature2.size());
  std::memcpy(info + format_info::Extensions, FormatExtensions, sizeof FormatExtensions);
  std::memcpy(HostCallbacks.data(), callbackTable, HostCallbacks.size());
  os::SelectCodePages();
  return 1;
}

// A second Open without Close ends the first listing: its stream is closed
// as soon as the new file's signature is found. When the archive is found
// further on although a method ID stands where the file's first header
// would have it (offset 2), that header did not hold together: it is
// reported as ERR_DATA (a self-extractor's stub has no method ID there), and
// the listing starts at the archive found.
LZH_EXPORT std::int32_t Open(void*, const WideChar* fileName, const std::uint8_t* data, std::int32_t count) {
  const std::int64_t n = count;
  if (n - 5 <= 2) return 0;
  std::int64_t i = FindSignature(data, n, 2);
  if (i < 0) return 0;
  // A method ID at offset 2, where the file's first header would have it, in
  // a header that does not hold together: the archive's first header,
  // damaged, not a stub.
  if (i > 2 && (IsDigitMethod(data + 2) || IsCheckedMethod(data + 2))) HostReportError(ERR_DATA);
  const std::string_view before(reinterpret_cast<const char*>(data), static_cast<std::size_t>(i - 2));
  if (before.find(LhaSfxText) != std::string_view::npos) {
    // The LhASFX stub's own archive: the archive proper is the next header
    // (without one, the stub's is all there is).
    const std::int64_t next = FindSignature(data, n, i + 1);
    if (next >= 0) i = next;
  }
  ArchiveStart = i - 2;
  CloseListStream();
  os::SelectCodePages();
  ListStream = os::OpenForReading(fileName);
  if (ListStream == nullptr) return 0;
  os::SeekFile(ListStream, 0, SEEK_END);
  ArchiveSize = os::TellFile(ListStream);
  os::SeekFile(ListStream, 0, SEEK_SET);
  ListPos = ArchiveStart;
  return 1;
}

LZH_EXPORT std::int32_t GetListItem(void* listItem, void* listExtra) {
  if (ListStream == nullptr) return 0;  // no listing open
  if (ListPos > ArchiveSize) return 3;
  os::SeekFile(ListStream, ListPos, SEEK_SET);
  EntryHeader header;
  if (!ReadWalkHeader(ListStream, header)) return 0;
  ListPos = os::TellFile(ListStream) + static_cast<std::int64_t>(header.PackedSize);

  auto* item = static_cast<std::uint8_t*>(listItem);
  std::size_t pathLength = 0;
  while (pathLength < list_item::PathSize - 1 && header.Name[pathLength] != 0) ++pathLength;
  std::memset(item + list_item::Path, 0, list_item::PathSize);
  std::memcpy(item + list_item::Path, header.Name.data(), pathLength);

  std::uint32_t attributes = 0;
  if (header.IsLink != 0) {
    attributes = (header.Attribute & 0x2Fu) | LinkAttribute;
  } else if (header.Method[3] == 'd') {
    attributes = (header.Attribute & 0x3Fu) | DirectoryAttribute;
    const char* last = LastCharOf(reinterpret_cast<const char*>(item + list_item::Path));
    if (pathLength > 1 && *last == '\\') item[list_item::Path + pathLength - 1] = 0;
  } else {
    attributes = header.Attribute & 0x2Fu;
  }
  StoreField<std::uint32_t>(item, list_item::Attributes, attributes);
  StoreField<std::int64_t>(item, list_item::OriginalSize, static_cast<std::int64_t>(header.OriginalSize));
  StoreField<std::int64_t>(item, list_item::PackedSize, static_cast<std::int64_t>(header.PackedSize));
  if (header.HasCrc != 0) {
    StoreField<std::uint32_t>(item, list_item::CrcKind, list_item::CrcKindCrc16);
    StoreField<std::uint32_t>(item, list_item::Crc, header.Crc);
  }
  StoreField<std::uint64_t>(item, list_item::LastWrite, ListedTime(header));
  StoreField<std::uint32_t>(listExtra, list_extra::Kind, ListExtraKind);
  return 1;
}

// Without an open listing there is nothing to close: the record is filled
// all the same and the result is 0.
LZH_EXPORT std::int32_t Close(void* archiveInfo) {
  auto* info = static_cast<std::uint8_t*>(archiveInfo);
  std::memcpy(info + archive_info::FormatName, FormatName, sizeof FormatName);
  StoreField<std::uint64_t>(info, archive_info::ArchiveStart, static_cast<std::uint64_t>(ArchiveStart));
  std::int32_t result = 0;
  if (ListStream != nullptr) result = std::fclose(ListStream);
  ListStream = nullptr;
  return result;
}
