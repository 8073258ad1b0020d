// Writes the -lh2- fixture archives of tests/fixtures/lh2/ and their
// description lh2_fixtures.json, from fixed-seed inputs, byte for byte the
// same on every run. The packed data comes from the test encoder
// (tests/support/lh2_encoder.h); tests/fixtures/lh2/check.py then extracts
// every archive with independent tools before the files are committed.
//
// Usage: make_lh2_fixtures <output folder>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "lh2_encoder.h"
#include "sha256.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 2024-01-02 03:04:06, as an MS-DOS date/time (levels 0 and 1) and as UNIX
// time (level 2).
constexpr std::uint32_t DosTime = (44u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 3u;
// This is the UTC reading of that time: 1704153600 is midnight on 2024-01-02, and 3 h, 4 min and 6
// s add 11046. The DOS form holds no zone and counts seconds in twos, which is why its last field
// is 3.
constexpr std::uint32_t UnixTime = 1704164646u;

// A xorshift generator: the state must not start at zero, since shifts and XORs would keep it zero
// for good. Next hands out bits 16 to 47 of the state. Below gives 0 to n - 1 and needs n above
// zero.
struct Random {
  std::uint64_t state;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 16);
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};

// Text from a small vocabulary with a skewed word choice; now and then a
// line repeats an earlier one (long matches, through the escape symbol).
Bytes MakeWords(std::size_t size) {
  // Every draw advances the one state, so adding, dropping or reordering a draw changes all the
  // text after it and with it the fixtures' hashes.
  Random r{0x6C68325F776F7264ull};
  std::vector<std::string> vocabulary;
  for (int w = 0; w < 400; ++w) {
    std::string word;
    const std::uint32_t length = 2 + r.Below(8);
    for (std::uint32_t k = 0; k < length; ++k) word += static_cast<char>('a' + r.Below(26));
    vocabulary.push_back(word);
  }
  std::vector<std::string> lines;
  Bytes out;
  while (out.size() < size) {
    std::string line;
    if (!lines.empty() && r.Below(8) == 0) {
      // Picks one of the last 60 lines, or of all while there are fewer: with 100 lines the index
      // runs from 99 down to 40.
      line = lines[lines.size() - 1 - r.Below(static_cast<std::uint32_t>(std::min<std::size_t>(lines.size(), 60)))];
    } else {
      const std::uint32_t words = 4 + r.Below(14);
      for (std::uint32_t k = 0; k < words; ++k) {
        const std::uint32_t a = r.Below(400);
        const std::uint32_t b = r.Below(400);
        // The product of two uniform draws favours low indexes and stays in range: at most 399 *
        // 399 / 400 = 398.
        line += vocabulary[a * b / 400];
        line += k + 1 == words ? ".\n" : (r.Below(9) == 0 ? ", " : " ");
      }
      line[0] = static_cast<char>(line[0] - 'a' + 'A');
    }
    lines.push_back(line);
    out.insert(out.end(), line.begin(), line.end());
  }
  // The last line usually overshoots, so the text is cut to the exact size, possibly inside a
  // word.
  out.resize(size);
  return out;
}

// Mostly literals: uniform noise and a skewed distribution, with some short
// copies from up to 8 KiB back. Every byte value is common, so the literal
// tree is rebuilt with many different frequencies.
Bytes MakeBinary(std::size_t size) {
  Random r{0x6C68325F62696E61ull};
  Bytes out;
  while (out.size() < size) {
    // Out of 100 draws about 45 give noise, 54 a skewed byte and 1 a copy. Below 64 bytes of
    // output the copy becomes a skewed byte, so there is always data to copy from.
    const std::uint32_t kind = r.Below(100);
    if (kind < 45) {
      out.push_back(static_cast<std::uint8_t>(r.Below(256)));
    } else if (kind < 99 || out.size() < 64) {
      const std::uint32_t x = r.Below(256);
      // Squaring pushes the values towards 255: x from 0 to 15 gives 255, x = 128 gives 191 and x
      // = 255 gives 1.
      out.push_back(static_cast<std::uint8_t>(255 - x * x / 256));
    } else {
      const std::size_t back = 1 + r.Below(static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), 8192)));
      const std::size_t length = 3 + r.Below(38);
      const std::size_t from = out.size() - back;
      // The copy may overlap its own output: with back = 1 it repeats the last byte. Going byte by
      // byte through indexes allows this and survives the vector's reallocation.
      for (std::size_t k = 0; k < length; ++k) out.push_back(out[from + k]);
    }
  }
  out.resize(size);
  return out;
}

// Runs of one byte and repeated blocks: matches of every length up to 287.
Bytes MakeRuns(std::size_t size) {
  Random r{0x6C68325F72756E73ull};
  Bytes out;
  while (out.size() < size) {
    // A block is at most 399 bytes long, so more than 400 bytes of output leave at least 2 before
    // it and the range passed to Below is never zero.
    if (r.Below(3) == 0 && out.size() > 400) {
      const std::size_t length = 20 + r.Below(380);
      // The source block ends at or before the current end, so it never overlaps the copy. With
      // 500 bytes and length 100, from lies between 400 and 1.
      const std::size_t from = out.size() - length - r.Below(static_cast<std::uint32_t>(std::min<std::size_t>(out.size() - length, 4000)));
      for (std::size_t k = 0; k < length; ++k) out.push_back(out[from + k]);
    } else {
      // The inner draw chooses between short runs of 1 to 8 bytes and runs of 1 to 600.
      const std::size_t length = 1 + r.Below(r.Below(2) == 0 ? 8 : 600);
      out.insert(out.end(), length, static_cast<std::uint8_t>(r.Below(256)));
    }
  }
  out.resize(size);
  return out;
}

// One entry's header at level 0, 1 or 2 (no extended headers but the
// level-2 file name), OS ID 'U' at levels 1 and 2.
Bytes Header(int level, const std::string& name, std::uint32_t packed, std::uint32_t original, std::uint16_t crc) {
  testsupport::ArchiveEntry e;
  e.method = "-lh2-";
  e.name = name;
  e.packedSize = packed;
  e.originalSize = original;
  e.time = level == 2 ? UnixTime : DosTime;
  e.level = level;
  e.crc = crc;
  if (level > 0) {
    e.attribute.reset();
    e.osId = 'U';
  }
  // Only the header is built here. main appends the packed bytes after it and a single end mark
  // after the last entry.
  return testsupport::BuildArchive({e}, /*endMark=*/false);
}

struct Input {
  std::string name;
  Bytes data;
};

struct Archive {
  std::string file;
  int level;
  // Not owned: the inputs must outlive the archive list, which lets several archives share one
  // input.
  std::vector<const Input*> entries;
};

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, so that a byte from 0x80 up can't give a negative index. 't' (0x74) becomes "74".
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_lh2_fixtures <output folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string tinyText = "Hello, LZH!\n";
  // The unit test on these fixtures demands rebuilds of both trees, escapes and an entry with 128
  // position codes, summed over all archives. A change to the sizes or generators must keep those
  // paths in use.
  const Input words{"words.txt", MakeWords(272 * 1024)};
  const Input binary{"binary.bin", MakeBinary(40 * 1024)};
  const Input runs{"runs.bin", MakeRuns(24 * 1024)};
  const Input tiny{"tiny.txt", Bytes(tinyText.begin(), tinyText.end())};
  const Input empty{"empty.dat", Bytes{}};
  const std::vector<Archive> archives{
      {"lh2_h0.lzh", 0, {&binary, &tiny}},
      {"lh2_h1.lzh", 1, {&runs, &empty, &tiny}},
      {"lh2_h2.lzh", 2, {&words, &tiny, &empty}},
  };

  std::string json = "{\n \"about\": \"-lh2- archives written by tests/tools/make_lh2_fixtures.cpp with the test "
                     "encoder; verified_by lists the independent tools that extracted every entry correctly "
                     "(tests/fixtures/lh2/check.py). Per entry: crc16 and sha256 of the content; packed is the "
                     "packed size; the stats say which paths of the adaptive coder the packed data takes.\",\n"
                     " \"archives\": [\n";
  for (std::size_t a = 0; a < archives.size(); ++a) {
    const Archive& archive = archives[a];
    Bytes file;
    // Kept apart from json because the archive's head, which comes first, needs the size and hash
    // of the finished file.
    std::string entries;
    for (std::size_t e = 0; e < archive.entries.size(); ++e) {
      const Input& input = *archive.entries[e];
      const testsupport::Lh2Packed packed = testsupport::PackLh2(input.data.data(), input.data.size());
      const std::uint16_t crc = testsupport::Crc16Arc(input.data);
      // Packing has to come first, as the header stores the packed size. The CRC covers the
      // original content, not the packed bytes.
      const Bytes header = Header(archive.level, input.name, static_cast<std::uint32_t>(packed.bytes.size()),
                                  static_cast<std::uint32_t>(input.data.size()), crc);
      const std::size_t offset = file.size();
      file.insert(file.end(), header.begin(), header.end());
      const std::size_t dataOffset = file.size();
      file.insert(file.end(), packed.bytes.begin(), packed.bytes.end());
      const testsupport::Lh2Stats& s = packed.stats;
      // snprintf cuts whatever doesn't fit, and a name takes three times its length here, once as
      // text and twice as hex. Names go in unescaped, so they must hold no quotes or backslashes.
      char line[1024];
      std::snprintf(line, sizeof line,
                    "    {\"name\": \"%s\", \"name_hex\": \"%s\", \"method\": \"-lh2-\", \"level\": %d, "
                    "\"offset\": %zu, \"data_offset\": %zu, \"packed\": %zu, \"original\": %zu, "
                    "\"crc16\": %u, \"sha256\": \"%s\", \"stats\": {\"symbols\": %u, \"matches\": %u, "
                    "\"escapes\": %u, \"literal_rebuilds\": %u, \"position_rebuilds\": %u, "
                    "\"position_codes\": %u, \"longest_code\": %u}}%s\n",
                    input.name.c_str(), Hex(input.name).c_str(), archive.level, offset, dataOffset,
                    packed.bytes.size(), input.data.size(), crc,
                    testsupport::Sha256Hex(input.data.data(), input.data.size()).c_str(), s.symbols, s.matches,
                    s.escapes, s.literalRebuilds, s.positionRebuilds, s.positionCodes, s.longestPath,
                    e + 1 == archive.entries.size() ? "" : ",");
      entries += line;
    }
    // Added before the head is formatted, so the recorded size and hash include it.
    file.push_back(0);  // end mark
    // Binary mode keeps Windows from turning 0x0A bytes into CR LF, which would break the offsets
    // and the hash.
    std::ofstream(folder / archive.file, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    char head[512];
    // VERIFIED_0 to VERIFIED_2 are written without quotes, so the result parses as JSON only once
    // each is replaced by a value. The unit test expects the array ["unar"] there.
    std::snprintf(head, sizeof head,
                  "  {\"archive\": \"%s\", \"level\": %d, \"size\": %zu, \"sha256\": \"%s\", "
                  "\"verified_by\": VERIFIED_%zu,\n   \"entries\": [\n",
                  archive.file.c_str(), archive.level, file.size(),
                  testsupport::Sha256Hex(file.data(), file.size()).c_str(), a);
    json += head;
    json += entries;
    json += a + 1 == archives.size() ? "   ]}\n" : "   ]},\n";
  }
  json += " ]\n}\n";
  // The test reads lh2_fixtures.json, not this .in file.
  std::ofstream(folder / "lh2_fixtures.json.in") << json;
  return 0;
}
