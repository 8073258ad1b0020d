/*
 * Lists an archive's entries by hopping from header to header over the packed data, then sums up
 * that list. One test picks the entries that count as decoded; the decoded byte sum and the common
 * method rest on it, while the packed total takes in every entry.
 */
#include "archive_walk.h"

#include <cstdio>
#include <memory>

#include "decode/decode.h"
#include "entry_header.h"

namespace lzhbench {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::optional<std::vector<ArchiveEntry>> WalkArchive(const std::filesystem::path& archive) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(archive.string().c_str(), "rb"));
  if (!file) return std::nullopt;
  std::FILE* f = file.get();
  // The header's name buffer alone is 2 KiB: one for the whole walk.
  const auto header = std::make_unique<lzh::EntryHeader>();
  std::vector<ArchiveEntry> entries;
  for (;;) {
    const lzh::HeaderResult result = lzh::ReadEntryHeader(f, *header);
    if (result.outcome == lzh::HeaderOutcome::End) break;
    // A failed header read gives up the whole list, including the entries already gathered.
    if (!result) return std::nullopt;
    ArchiveEntry e;
    e.method.assign(header->Method.data(), header->Method.size());
    e.methodCode = lzh::MethodCodeOf(*header);
    e.dataOffset = static_cast<std::uint64_t>(std::ftell(f));
    e.packedSize = header->PackedSize;
    e.originalSize = header->OriginalSize;
    e.crc = header->Crc;
    entries.push_back(e);
    // The seek is absolute: data at offset 40 with 100 packed bytes puts the next header read at
    // 140.
    if (std::fseek(f, static_cast<long>(e.dataOffset + e.packedSize), SEEK_SET) != 0) return std::nullopt;
  }
  return entries;
}

bool Decoded(const ArchiveEntry& entry) {
  // The sign is tested first, since the cast would turn a negative code into a huge index.
  return entry.methodCode >= 0 && static_cast<std::size_t>(entry.methodCode) < lzh::MethodCount &&
         !lzh::IsStoredMethod(entry.methodCode) && entry.methodCode != lzh::MethodLhd;
}

std::uint64_t DecodedBytes(const std::vector<ArchiveEntry>& entries) {
  std::uint64_t sum = 0;
  for (const ArchiveEntry& e : entries)
    if (Decoded(e)) sum += e.originalSize;
  return sum;
}

std::uint64_t TotalPacked(const std::vector<ArchiveEntry>& entries) {
  std::uint64_t sum = 0;
  for (const ArchiveEntry& e : entries) sum += e.packedSize;
  return sum;
}

// Null means either no decoded entry or differing methods. The result points into `entries` and
// must not outlive it.
const ArchiveEntry* CommonMethod(const std::vector<ArchiveEntry>& entries) {
  const ArchiveEntry* first = nullptr;
  for (const ArchiveEntry& e : entries) {
    if (!Decoded(e)) continue;
    if (first == nullptr) first = &e;
    else if (e.methodCode != first->methodCode) return nullptr;
  }
  return first;
}

}  // namespace lzhbench
