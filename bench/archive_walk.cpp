#include "archive_walk.h"

#include <array>
#include <cstdio>
#include <memory>

namespace lzhbench {

namespace {

std::uint32_t Le(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool ReadAt(std::FILE* f, std::uint64_t pos, std::uint8_t* out, std::size_t n) {
  if (std::fseek(f, static_cast<long>(pos), SEEK_SET) != 0) return false;
  return std::fread(out, 1, n, f) == n;
}

}  // namespace

std::int32_t MethodCodeOf(const std::string& method) {
  // By the engine's method code; LHARK's -lh7- (14) has no ID of its own.
  static constexpr std::array<const char*, 17> Names{"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-",
                                                     "-lh6-", "-lh7-", "-lzs-", "-lz5-", "-lz4-", "-lhd-",
                                                     "-pm0-", "-lhx-", "",      "-pm1-", "-pm2-"};
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (*Names[i] != 0 && method == Names[i]) return static_cast<std::int32_t>(i);
  return -1;
}

std::optional<std::vector<ArchiveEntry>> WalkArchive(const std::filesystem::path& archive) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(archive.string().c_str(), "rb"));
  if (!file) return std::nullopt;
  std::FILE* f = file.get();
  std::vector<ArchiveEntry> entries;
  std::uint64_t pos = 0;
  for (;;) {
    std::array<std::uint8_t, 26> h{};
    if (!ReadAt(f, pos, h.data(), 22)) break;  // end of file: done
    ArchiveEntry e;
    e.level = h[20];
    if (e.level != 2 && h[0] == 0) break;  // end marker
    e.method.assign(reinterpret_cast<const char*>(&h[2]), 5);
    e.methodCode = MethodCodeOf(e.method);
    e.packedSize = Le(&h[7], 4);
    e.originalSize = Le(&h[11], 4);
    std::uint64_t next = 0;
    if (e.level == 0 || e.level == 1) {
      const std::uint32_t baseSize = h[0] + 2u;
      std::vector<std::uint8_t> base(baseSize);
      if (baseSize < 24 || !ReadAt(f, pos, base.data(), baseSize)) return std::nullopt;
      const std::uint32_t nameLength = base[21];
      if (22u + nameLength + 2u > baseSize) return std::nullopt;
      e.name.assign(reinterpret_cast<const char*>(&base[22]), nameLength);
      e.crc = static_cast<std::uint16_t>(Le(&base[22 + nameLength], 2));
      std::uint64_t data = pos + baseSize;
      if (e.level == 1) {
        // Extended headers follow; each ends with the size of the next one.
        std::uint32_t extSize = Le(&base[baseSize - 2], 2);
        std::uint32_t extTotal = 0;
        while (extSize != 0) {
          std::vector<std::uint8_t> ext(extSize);
          if (extSize < 3 || !ReadAt(f, data + extTotal, ext.data(), extSize)) return std::nullopt;
          extTotal += extSize;
          extSize = Le(&ext[extSize - 2], 2);
        }
        if (extTotal > e.packedSize) return std::nullopt;
        e.packedSize -= extTotal;  // the size field counts the extended headers
        data += extTotal;
      }
      e.dataOffset = data;
      next = data + e.packedSize;
    } else if (e.level == 2) {
      if (!ReadAt(f, pos, h.data(), 26)) return std::nullopt;
      const std::uint32_t total = Le(&h[0], 2);
      if (total < 26) return std::nullopt;
      e.crc = static_cast<std::uint16_t>(Le(&h[21], 2));
      std::vector<std::uint8_t> all(total);
      if (!ReadAt(f, pos, all.data(), total)) return std::nullopt;
      // Name from the file name extended header (type 1), when there is one.
      for (std::uint32_t at = 24, size = Le(&all[24], 2); size != 0 && at + size <= total;) {
        const std::uint32_t ext = at + 2;  // type byte
        if (size >= 3 && all[ext] == 1) e.name.assign(reinterpret_cast<const char*>(&all[ext + 1]), size - 3);
        at += size;
        size = at + 2 <= total ? Le(&all[at], 2) : 0;
      }
      e.dataOffset = pos + total;
      next = e.dataOffset + e.packedSize;
    } else {
      return std::nullopt;
    }
    entries.push_back(e);
    pos = next;
  }
  return entries;
}

std::uint64_t TotalOriginal(const std::vector<ArchiveEntry>& entries) {
  std::uint64_t sum = 0;
  for (const ArchiveEntry& e : entries) sum += e.originalSize;
  return sum;
}

std::uint64_t TotalPacked(const std::vector<ArchiveEntry>& entries) {
  std::uint64_t sum = 0;
  for (const ArchiveEntry& e : entries) sum += e.packedSize;
  return sum;
}

std::string CommonMethod(const std::vector<ArchiveEntry>& entries) {
  std::string method;
  for (const ArchiveEntry& e : entries) {
    if (e.method == "-lhd-" || e.method == "-lh0-" || e.method == "-lz4-" || e.method == "-pm0-") continue;  // dirs, stored
    if (method.empty()) method = e.method;
    else if (method != e.method) return "mixed";
  }
  return method;
}

}  // namespace lzhbench
