// ReadEntryHeader on crafted headers: the size rules of levels 0 to 3,
// the extended headers, the name handling, and every header whose sizes do
// not hold together.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "entry_header.h"
#include "host_calls.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using testsupport::Cat;
using testsupport::Put16;
using testsupport::Put32;
using testsupport::Text;
Bytes Filled(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

constexpr std::uint32_t DosStamp = 0x5A2B6C3D;  // 2025-01-11 13:33:58 (date 0x5A2B, time 0x6C3D)
// Stored low byte first, so the cases that write the field by hand spell it EF BE. The tests check
// that the value is read from its place, not that it matches any data.
constexpr std::uint16_t Crc = 0xBEEF;

using Ext = testsupport::ExtendedHeader;
using testsupport::Chain;

// Level 0 or 1 base header: `tail` follows the name (CRC, OS ID, further
// bytes and, for level 1, the first extended size field). S is the length
// less 2 unless `size` says otherwise; the checksum covers offsets 2 to S+1.
Bytes Base01(std::uint8_t level, const std::string& name, const Bytes& tail, std::uint32_t packed = 100,
             int size = -1, std::uint8_t attribute = 0x21) {
  Bytes h;
  h.reserve(64);
  // Size and checksum stay zero until the rest is in place, because both depend on it. The fields
  // then fall at offsets 2 (method), 7 and 11 (packed and original size), 15 (time), 19
  // (attribute), 20 (level), 21 (name length) and 22 (name).
  h.assign(2, 0);
  h.insert(h.end(), {'-', 'l', 'h', '5', '-'});
  Put32(h, packed);
  Put32(h, 4321);
  Put32(h, DosStamp);
  h.push_back(attribute);
  h.push_back(level);
  h.push_back(static_cast<std::uint8_t>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  h.insert(h.end(), tail.begin(), tail.end());
  // For the name "ab" and a tail of three bytes the header is 22 + 2 + 3 = 27 bytes long and S is
  // 25. S has one byte, so a base header with S above 255 cannot be built here: the high bits
  // would be lost.
  const std::size_t s = size >= 0 ? static_cast<std::size_t>(size) : h.size() - 2;
  h[0] = static_cast<std::uint8_t>(s);
  std::uint8_t sum = 0;
  // The sum follows the stated S, so a header given a false size still has a matching checksum and
  // is refused for the size itself. The second bound keeps an S larger than the built bytes from
  // reading past the vector.
  for (std::size_t i = 2; i < s + 2 && i < h.size(); ++i) sum = static_cast<std::uint8_t>(sum + h[i]);
  h[1] = sum;
  return h;
}

Bytes CrcOs(std::uint8_t os) {
  Bytes b;
  Put16(b, Crc);
  b.push_back(os);
  return b;
}

// Level 1 header: the base header (name, CRC, OS ID 'M', `extra` bytes and
// the first size field of `chain`) followed by the rest of `chain`.
Bytes Level1(const std::string& name, const Bytes& chain, std::uint32_t packed = 1000, const Bytes& extra = {}) {
  // The first size field of the chain counts towards S and the checksum, while the extended
  // headers behind it do not. The chain must therefore hold at least two bytes, even when it has
  // no extended headers.
  const Bytes tail = Cat(Cat(CrcOs('M'), extra), Bytes(chain.begin(), chain.begin() + 2));
  return Cat(Base01(1, name, tail, packed), Bytes(chain.begin() + 2, chain.end()));
}

// Level 2 header: `chain` (from the first size field on) follows the OS ID.
// S is the whole length unless `size` says otherwise.
Bytes Level2(const Bytes& chain, int size = -1, std::uint8_t os = 'M', std::uint32_t packed = 100) {
  Bytes h;
  h.reserve(64);
  h.assign(2, 0);
  h.insert(h.end(), {'-', 'l', 'h', '5', '-'});
  Put32(h, packed);
  Put32(h, 4321);
  Put32(h, 1700000000);  // UNIX time
  h.push_back(0x20);
  h.push_back(2);
  Put16(h, Crc);
  h.push_back(os);
  h.insert(h.end(), chain.begin(), chain.end());
  // The fixed fields take 24 bytes, so S is 24 plus the chain. Here S is 16 bits wide and takes
  // both leading bytes, which leaves no place for a checksum as in levels 0 and 1.
  const std::size_t s = size >= 0 ? static_cast<std::size_t>(size) : h.size();
  h[0] = static_cast<std::uint8_t>(s);
  h[1] = static_cast<std::uint8_t>(s >> 8);
  return h;
}

// Level 3 header: word size 4, the 32-bit total size at 24, then a chain of
// 32-bit sizes (each counting type, data and the next size field). `total`
// overrides the stated total size, `sizes` the stated sizes one by one.
Bytes Level3(const std::vector<Ext>& exts, std::int64_t total = -1, const std::vector<std::int64_t>& sizes = {},
             std::uint8_t os = 'M', std::uint16_t wordSize = 4) {
  Bytes h;
  Put16(h, wordSize);
  h.insert(h.end(), {'-', 'l', 'h', '5', '-'});
  Put32(h, 100);
  Put32(h, 4321);
  Put32(h, 1700000000);  // UNIX time
  h.push_back(0x20);
  h.push_back(3);
  Put16(h, Crc);
  h.push_back(os);
  Put32(h, 0);  // total size, set below
  const Bytes chain = testsupport::Chain32(exts, sizes);
  h.insert(h.end(), chain.begin(), chain.end());
  // The chain starts at offset 28, behind the total. With no extended headers it is a single zero
  // size field of four bytes, which gives the smallest total, 32.
  const auto t = static_cast<std::uint32_t>(total >= 0 ? total : static_cast<std::int64_t>(h.size()));
  for (int k = 0; k < 4; ++k) h[24 + k] = static_cast<std::uint8_t>(t >> (8 * k));
  return h;
}

// With these bytes behind a header, a case fails on its own sizes and not on the end of the file.
// Cases about a file that is cut short must leave them out.
const Bytes PackedData = Filled(40, 0xEE);  // stands behind every header

// What one ReadEntryHeader call left behind: its outcome, the header it filled, where the stream
// stands and what it asked of or reported to the host.
struct Result {
  lzh::HeaderOutcome outcome = lzh::HeaderOutcome::End;
  bool ok = false;  // outcome is Entry
  lzh::EntryHeader header{};
  long position = -1;  // stream position after the call
  std::vector<std::int32_t> errors;
  std::vector<std::uint32_t> unixTimes;  // UNIX times the reader asked the host to convert
};

// Reads with the header reader alone, or (`walk`) as the listing and the
// extraction do.
Result Read(const Bytes& bytes, bool walk = false) {
  const testsupport::TestHost& host = testsupport::LinkedHost();
  std::FILE* f = testsupport::TempFileWith(bytes);
  EXPECT_NE(f, nullptr);
  Result r;
  r.outcome = (walk ? lzh::ReadWalkHeader(f, r.header) : lzh::ReadEntryHeader(f, r.header)).outcome;
  r.ok = r.outcome == lzh::HeaderOutcome::Entry;
  r.position = std::ftell(f);
  r.errors = host.errors;
  for (const testsupport::Call& c : host.CallsOf({"UnixTimeToDos"}))
    r.unixTimes.push_back(static_cast<std::uint32_t>(std::stoul(c.args[0])));
  std::fclose(f);
  return r;
}

std::string NameOf(const lzh::EntryHeader& h) { return std::string(h.Name.data()); }

using Outcome = lzh::HeaderOutcome;

// One row of the tables below. The rows fill the fields by position, so a new field belongs at the
// end, with a default that suits the existing rows.
struct Case {
  const char* what;
  Bytes input;
  Outcome outcome;
  // Checked when the header is read:
  std::string name = {};
  std::uint8_t hasCrc = 1;
  std::uint8_t osId = 'M';
  std::uint8_t attribute = 0;
  std::uint32_t packed = 100;
  long position = -1;  // bytes consumed; -1: not checked
};

void Check(const Case& c) {
  SCOPED_TRACE(c.what);
  const Result r = Read(c.input);
  ASSERT_EQ(r.outcome, c.outcome);
  // The reader only parses: the walks report.
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(r.unixTimes.empty());
  if (c.outcome != Outcome::Entry) return;
  EXPECT_EQ(NameOf(r.header), c.name);
  EXPECT_EQ(r.header.HasCrc, c.hasCrc);
  if (c.hasCrc) {
    EXPECT_EQ(r.header.Crc, Crc);
  }
  EXPECT_EQ(r.header.OsId, c.osId);
  EXPECT_EQ(r.header.Attribute, c.attribute);
  EXPECT_EQ(r.header.PackedSize, c.packed);
  EXPECT_EQ(std::string(r.header.Method.data(), 5), "-lh5-");
  EXPECT_EQ(r.header.OriginalSize, 4321u);
  if (c.position >= 0) {
    EXPECT_EQ(r.position, c.position);
  }
}

// --- Level 0 ------------------------------------------------------------------

TEST(EntryHeaderLevel0, SizeDecidesCrcAndOsId) {
  // Name "ab" (N = 2): S = N+20 ends after the name, N+22 after the CRC,
  // N+23 after the OS ID. The attribute byte (0x21) is never taken.
  const Case cases[] = {
      {"S = N+20: no CRC, no OS ID", Base01(0, "ab", {}), Outcome::Entry, "ab", 0, 0, 0, 100, 24},
      {"S = N+21: half a CRC", Base01(0, "ab", {0xEF}), Outcome::Damaged},
      {"S = N+22: CRC only", Base01(0, "ab", {0xEF, 0xBE}), Outcome::Entry, "ab", 1, 0, 0, 100, 26},
      {"S = N+23: CRC and OS ID", Base01(0, "ab", CrcOs('M')), Outcome::Entry, "ab", 1, 'M', 0, 100, 27},
      {"S = N+19: name runs past the header", Base01(0, "ab", {}, 100, 21), Outcome::Damaged},
      {"S below 21", Cat(Base01(0, "", {}), PackedData), Outcome::Damaged},
      {"checksum mismatch", [] { Bytes b = Base01(0, "ab", CrcOs('M')); b[1] ^= 1; return b; }(), Outcome::Damaged},
  };
  // The expected positions are S + 2: S = 22 ends at 24, S = 24 at 26 and S = 25 at 27. In the
  // N+19 case the header ends at offset 23, but the name needs the bytes up to 24.
  for (const Case& c : cases) Check(c);
}

TEST(EntryHeaderLevel0, UnixExtensionKeepsTheNameAsStored) {
  const std::string name = "a/b\x82";  // 0x82 is é in code page 437
  const Case cases[] = {
      {"U with 11 further bytes", Cat(Base01(0, name, Cat(CrcOs('U'), Filled(11, 0x55))), PackedData), Outcome::Entry,
       name, 1, 'U', 0, 100, 22 + 4 + 3 + 11},
      {"U with 10 further bytes", Cat(Base01(0, name, Cat(CrcOs('U'), Filled(10, 0x55))), PackedData), Outcome::Entry,
       "a\\b\xE9", 1, 0, 0, 100, 22 + 4 + 3 + 10},
      {"other OS: slashes and code page converted", Base01(0, name, CrcOs('M')), Outcome::Entry, "a\\b\xE9", 1, 'M'},
  };
  // The limit is S = N + 34. One byte less and the entry keeps its CRC but loses the OS ID, and
  // its name is converted like any other: the slash becomes a backslash and 0x82 becomes 0xE9,
  // which is é in Latin-1.
  for (const Case& c : cases) Check(c);
}

TEST(EntryHeader, EndOfArchiveIsNoError) {
  const Case cases[] = {
      {"empty file", {}, Outcome::End},
      {"end mark", Cat({0}, Filled(30, 0)), Outcome::End},
      {"end mark and a few more bytes", Cat({0}, Filled(5, 0x30)), Outcome::End},
  };
  for (const Case& c : cases) Check(c);
}

// Fewer bytes than any header has, not starting with the end mark: a header
// cut short (reported by the walks), whose entries would otherwise go missing
// without a word (they used to be taken for the end of the archive).
TEST(EntryHeader, HeaderCutShortAtTheEndOfTheFileIsDamaged) {
  const Bytes whole = Base01(0, "name.txt", CrcOs('M'));
  for (std::size_t left = 1; left <= 20; ++left) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(left));
    Check({("header cut to " + std::to_string(left) + " bytes").c_str(), cut, Outcome::Truncated});
  }
}

TEST(EntryHeader, DamagedBaseHeaders) {
  Bytes level3 = Base01(0, "ab", CrcOs('M'));
  level3[20] = 3;
  const Case cases[] = {
      {"level 3", Cat(level3, PackedData), Outcome::Damaged},
      {"level 0 cut short", [] { Bytes b = Base01(0, "abcdef", CrcOs('M')); b.resize(b.size() - 1); return b; }(),
       Outcome::Truncated},
      {"level 2 size 4096", Cat(Level2(Chain({}), 4096), Filled(4100, 0)), Outcome::Damaged},
      {"level 2 cut short", [] { Bytes b = Level2(Chain({{1, Text("name")}})); b.resize(b.size() - 3); return b; }(),
       Outcome::Truncated},
  };
  for (const Case& c : cases) Check(c);
}

// --- Level 1 ------------------------------------------------------------------

TEST(EntryHeaderLevel1, ExtendedHeadersComeOffThePackedSize) {
  // Extended headers of 5 and 12 bytes: stored packed size 1000 becomes 983
  // and the data starts S + 2 + 17 bytes after the header's start.
  const Bytes header = Level1("ab", Chain({{0x40, {0x21, 0x00}}, {0x01, Text("file.txt\x81")}}), 1000);
  const long s = header[0];
  ASSERT_EQ(s, 20 + 2 + 3 + 2);
  // The sizes count type, data and the next size field: 1 + 2 + 2 = 5 and 1 + 9 + 2 = 12. That
  // leaves 1000 - 17 = 983 bytes of packed data. The name from the extended header replaces "ab"
  // and goes through the code page too, 0x81 becoming 0xFC (ü).
  Check({"packed 1000, headers 5 + 12", Cat(header, PackedData), Outcome::Entry, "file.txt\xFC", 1, 'M', 0x21, 983,
         s + 2 + 17});
  Check({"bytes between OS ID and S passed over", Cat(Level1("ab", Chain({{0x01, Text("x")}}), 1000, Filled(3, 0x2F)), PackedData),
         Outcome::Entry, "x", 1, 'M', 0, 996, 20 + 2 + 6 + 2 + 2 + 4});
}

TEST(EntryHeaderLevel1, SizesThatDoNotHoldTogether) {
  const Case cases[] = {
      {"S below N+25 (OS ID outside the base header)", Cat(Base01(1, "ab", {0xEF, 0xBE, 0, 0}), PackedData),
       Outcome::Damaged},
      {"packed size below the extended headers", Cat(Level1("ab", Chain({{0x01, Text("x.txt")}}), 7), PackedData),
       Outcome::Damaged},
      {"packed size equal to the extended headers", Cat(Level1("ab", Chain({{0x01, Text("x.txt")}}), 8), PackedData),
       Outcome::Entry, "x.txt", 1, 'M', 0, 0},
      {"extended header of size 2", Cat(Level1("ab", Chain({{0x01, {}}}, {2})), PackedData), Outcome::Damaged},
      {"extended header cut by the end of file", Level1("ab", Bytes{0x20, 0x00, 0x01, 'x'}), Outcome::Truncated},
      {"attribute header of size 4", Cat(Level1("ab", Chain({{0x40, {0x21}}})), PackedData), Outcome::Damaged},
      {"attribute header of size 3", Cat(Level1("ab", Chain({{0x40, {}}})), PackedData), Outcome::Damaged},
      {"extended header larger than the buffer", Cat(Level1("ab", Bytes{0xF0, 0x0F, 0x01}), Filled(4096, 0)),
       Outcome::Damaged},
  };
  for (const Case& c : cases) Check(c);
}

TEST(EntryHeaderLevel1, SlashesReplacedOnlyWithinTheBaseNameLength) {
  // Base name of 3 characters, file-name header a/b/c/d: only the slash at
  // offset 1 lies within the first 3 bytes.
  Check({"", Cat(Level1("xyz", Chain({{0x01, Text("a/b/c/d")}})), PackedData), Outcome::Entry, "a\\b/c/d", 1, 'M', 0,
         1000 - 10});
  // The separator put in behind the directory d moves the base name on by
  // one: its last byte is still within reach.
  Check({"behind a directory without separator", Cat(Level1("ab/", Chain({{0x02, Text("d")}})), PackedData),
         Outcome::Entry, "d\\ab\\", 1, 'M', 0, 1000 - 4});
}

TEST(EntryHeaderLevel1, FileNameHeaderSizeLimit) {
  // With the type and the next size field this makes an extended header of 2044 + 3 = 2047 bytes.
  // The packed size is raised to 5000 because the default of 1000 would already be too small for
  // such a header.
  const std::string longest(2044, 'n');
  Check({"size 2047", Cat(Level1("", Chain({{0x01, Text(longest)}}), 5000), PackedData), Outcome::Entry, longest, 1, 'M',
         0, 5000 - 2047});
  // Refused, unlike Damaged, comes without a report from the reader, and Check insists on that.
  Check({"size 2048", Cat(Level1("", Chain({{0x01, Text(longest + "n")}}), 5000), PackedData), Outcome::Refused});
  Check({"directory size 2048", Cat(Level1("", Chain({{0x02, Text(longest + "n")}}), 5000), PackedData),
         Outcome::Refused});
}

// --- Level 2 ------------------------------------------------------------------

TEST(EntryHeaderLevel2, DirectoryAndFileNames) {
  const Bytes docsImg = Text("docs\xFFimg\xFF");
  const Case cases[] = {
      {"directory bytes 0xFF become backslashes", Level2(Chain({{0x02, docsImg}, {0x01, Text("a.png")}})), Outcome::Entry,
       "docs\\img\\a.png"},
      {"a separator put in behind a directory without one (Amiga LhA)",
       Level2(Chain({{0x01, Text("a.png")}, {0x02, Text("docs\xFFimg")}})), Outcome::Entry, "docs\\img\\a.png"},
      {"a directory ending in a slash has its separator", Level2(Chain({{0x02, Text("d/")}, {0x01, Text("f")}})),
       Outcome::Entry, "d\\f"},
      {"no separator behind a directory without a file name", Level2(Chain({{0x02, Text("docs")}})), Outcome::Entry,
       "docs"},
      {"the separator put in counts towards the 2048",
       Level2(Chain({{0x02, Text(std::string(1000, 'd'))}, {0x01, Text(std::string(1047, 'f'))}})), Outcome::Refused},
      {"directory only", Level2(Chain({{0x02, docsImg}})), Outcome::Entry, "docs\\img\\"},
      {"second directory header wins", Level2(Chain({{0x02, Text("one\xFF")}, {0x02, Text("two\xFF")}, {0x01, Text("f")}})),
       Outcome::Entry, "two\\f"},
      {"slash in the file name stays; directory slash replaced",
       Level2(Chain({{0x02, Text("d/e\xFF")}, {0x01, Text("a/b")}})), Outcome::Entry, "d\\e\\a/b"},
      {"unknown types are passed over", Level2(Chain({{0x50, Filled(2, 7)}, {0x51, Filled(4, 1)}, {0x01, Text("f")}})),
       Outcome::Entry, "f"},
      {"directory and name of 2048 characters together",
       Level2(Chain({{0x02, Text(std::string(1000, 'd'))}, {0x01, Text(std::string(1048, 'f'))}})), Outcome::Refused},
  };
  for (const Case& c : cases) Check(c);
}

TEST(EntryHeaderLevel2, AttributeDependsOnTheOsId) {
  const Bytes chain = Chain({{0x40, {0x27, 0x00}}, {0x01, Text("f")}});
  const Case cases[] = {
      {"MS-DOS", Level2(chain, -1, 'M'), Outcome::Entry, "f", 1, 'M', 0x27},
      {"Human68k", Level2(chain, -1, 'H'), Outcome::Entry, "f", 1, 'H', 0x27},
      {"no OS ID", Level2(chain, -1, 0), Outcome::Entry, "f", 1, 0, 0x27},
      {"UNIX: attribute not taken, next size read behind it", Level2(chain, -1, 'U'), Outcome::Entry, "f", 1, 'U', 0},
  };
  // The base header holds 0x20 in its attribute byte, yet the UNIX case expects 0: that byte is
  // not used. Finding the name "f" proves that the skipped attribute data did not shift the chain.
  for (const Case& c : cases) Check(c);
}

TEST(EntryHeaderLevel2, HeaderSizeRules) {
  const Bytes name = Chain({{0x01, Text("f")}});
  // Padding through a passed-over header so that S reaches 4095.
  const Bytes padded = Chain({{0x7E, Filled(4095 - 24 - 2 - 3 - 4, 0x11)}, {0x01, Text("f")}});
  const Case cases[] = {
      {"plain", Cat(Level2(name), PackedData), Outcome::Entry, "f", 1, 'M', 0, 100, 24 + 2 + 4},
      {"S = 4095", Cat(Level2(padded), PackedData), Outcome::Entry, "f", 1, 'M', 0, 100, 4095},
      {"S below 26", Cat(Level2(Bytes{0, 0}, 25), PackedData), Outcome::Damaged},
      {"extended header runs past S", Cat(Level2(name, 27), PackedData), Outcome::Damaged},
      {"size field straddles S", Cat(Level2(name, 29), Bytes{0, 0}), Outcome::Damaged},
      {"extended header of size 1", Cat(Level2(Chain({{0x01, Text("f")}}, {1})), PackedData), Outcome::Damaged},
      {"attribute header of size 4", Cat(Level2(Chain({{0x40, {0x21}}})), PackedData), Outcome::Damaged},
  };
  // The name header occupies offsets 26 to 29, its closing size field being the last two. S = 27
  // cuts into the header, and S = 29 takes in just one byte of that size field.
  for (const Case& c : cases) Check(c);
}

TEST(EntryHeaderLevel2, Os9HeaderTwoBytesShort) {
  // LHa for OS-9/68k states S two bytes short: the chain's final zero size
  // field stands just behind S. It is read and the data starts after it.
  const Bytes full = Level2(Chain({{0x51, Filled(4, 0)}, {0x01, Text("gpl-2.gz")}}));
  const int s = static_cast<int>(full.size()) - 2;
  Bytes shortHeader = Level2(Chain({{0x51, Filled(4, 0)}, {0x01, Text("gpl-2.gz")}}), s);
  Check({"zero size field behind S", Cat(shortHeader, PackedData), Outcome::Entry, "gpl-2.gz", 1, 'M', 0, 100, s + 2});
  Bytes continued = shortHeader;
  continued[continued.size() - 2] = 5;  // the chain would go on beyond S
  Check({"non-zero size field behind S", Cat(continued, PackedData), Outcome::Damaged});
  Check({"end of file behind S", Bytes(shortHeader.begin(), shortHeader.end() - 1), Outcome::Truncated});
}

// The walk reports every header it cannot take once, as ERR_DATA, and has
// the host turn the UNIX time of a level-2 or level-3 header into MS-DOS form.
TEST(EntryHeaderWalk, ReportsOnceAndConvertsTimesThroughTheHost) {
  struct WalkCase {
    const char* what;
    Bytes input;
    Outcome outcome;
    std::vector<std::int32_t> errors;
    std::vector<std::uint32_t> unixTimes;
  };
  const WalkCase cases[] = {
      {"level 2", Level2(Chain({{0x01, Text("f")}})), Outcome::Entry, {}, {1700000000}},
      {"level 3", Cat(Level3({{0x01, Text("f")}}), PackedData), Outcome::Entry, {}, {1700000000}},
      {"level 0", Base01(0, "ab", CrcOs('M')), Outcome::Entry, {}, {}},
      {"end mark", Cat({0}, Filled(30, 0)), Outcome::End, {}, {}},
      {"damaged level 2", Cat(Level2(Chain({{0x01, Text("f")}}, {1})), PackedData), Outcome::Damaged, {lzh::ERR_DATA}, {}},
      {"cut level 2", [] { Bytes b = Level2(Chain({{1, Text("name")}})); b.resize(b.size() - 3); return b; }(),
       Outcome::Truncated, {lzh::ERR_DATA}, {}},
      {"name too long", Level2(Chain({{0x02, Text(std::string(1000, 'd'))}, {0x01, Text(std::string(1048, 'f'))}})),
       Outcome::Refused, {lzh::ERR_DATA}, {}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Read(c.input, true);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.unixTimes, c.unixTimes);
    if (!c.unixTimes.empty()) {
      EXPECT_EQ(r.header.TimeStamp, testsupport::UnixToDosUtc(c.unixTimes[0]));
    }
  }
  const Result level0 = Read(Base01(0, "ab", CrcOs('M')), true);
  EXPECT_EQ(level0.header.TimeStamp, DosStamp);
}

// --- Every level ---------------------------------------------------------------

// Some Amiga archivers write an empty folder as a size-0 -lh0- entry with a
// directory and no file name: it reads as a directory entry. Anything else
// keeps its method.
TEST(EntryHeader, FolderStoredAsAnEmptyFile) {
  struct Row {
    const char* what;
    int level;
    std::string method;
    std::string name;
    std::string directory;
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> originalSize;
    const char* read;  // method as read
    std::string readName;
  };
  const Row rows[] = {
      {"level 1", 1, "-lh0-", "", "Main\xFF" "Empty\xFF", {}, std::nullopt, "-lhd-", "Main\\Empty\\"},
      {"level 2, directory without separator", 2, "-lh0-", "", "Empty", {}, std::nullopt, "-lhd-", "Empty"},
      {"level 3", 3, "-lh0-", "", "Empty\xFF", {}, std::nullopt, "-lhd-", "Empty\\"},
      {"a file name", 1, "-lh0-", "f", "Main\xFF", {}, std::nullopt, "-lh0-", "Main\\f"},
      {"no directory", 1, "-lh0-", "", "", {}, std::nullopt, "-lh0-", ""},
      {"one byte of data", 1, "-lh0-", "", "Main\xFF", {'x'}, std::nullopt, "-lh0-", "Main\\"},
      {"packed data with an original size 0", 1, "-lh0-", "", "Main\xFF", {'x'}, 0u, "-lh0-", "Main\\"},
      {"an original size 1 without packed data", 1, "-lh0-", "", "Main\xFF", {}, 1u, "-lh0-", "Main\\"},
      {"another method", 1, "-lh5-", "", "Main\xFF", {}, std::nullopt, "-lh5-", "Main\\"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::ArchiveEntry e;
    e.level = row.level;
    e.method = row.method;
    e.name = row.name;
    e.directory = row.directory;
    e.data = row.data;
    e.originalSize = row.originalSize;
    const Result r = Read(testsupport::BuildArchive({e}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(std::string(r.header.Method.data(), 5), row.read);
    EXPECT_EQ(NameOf(r.header), row.readName);
  }
}

// --- Level 3 ------------------------------------------------------------------

TEST(EntryHeaderLevel3, NamesAttributesAndSizes) {
  const std::string longName(1500, 'n');
  const Bytes dirs = Text("a\xFF" "b\xFF");
  const Bytes named = Level3({{0x01, Text("f")}});
  const Bytes padded = Level3({{0x7E, Filled(4095 - 32 - 5 - 6, 0x11)}, {0x01, Text("f")}});
  const Case cases[] = {
      {"name", Cat(named, PackedData), Outcome::Entry, "f", 1, 'M', 0, 100, static_cast<long>(named.size())},
      {"long name below directories", Cat(Level3({{0x02, dirs}, {0x01, Text(longName)}, {0x40, {0x21, 0}}}), PackedData),
       Outcome::Entry, "a\\b\\" + longName, 1, 'M', 0x21},
      {"attribute only from MS-DOS", Cat(Level3({{0x40, {0x21, 0}}, {0x01, Text("f")}}, -1, {}, 'U'), PackedData),
       Outcome::Entry, "f", 1, 'U', 0},
      {"no extended headers", Cat(Level3({}), PackedData), Outcome::Entry, "", 1, 'M', 0, 100, 32},
      {"total size 4095", Cat(padded, PackedData), Outcome::Entry, "f", 1, 'M', 0, 100, 4095},
      {"total size 4096", Cat(Level3({{0x7E, Filled(4096 - 32 - 5 - 6, 0x11)}, {0x01, Text("f")}}), PackedData),
       Outcome::Damaged},
      {"word size other than 4", Cat(Level3({{0x01, Text("f")}}, -1, {}, 'M', 5), PackedData), Outcome::Damaged},
      {"total size below 32", Cat(Level3({}, 31), PackedData), Outcome::Damaged},
      {"extended header runs past the total", Cat(Level3({{0x01, Text("f")}}, 37), PackedData), Outcome::Damaged},
      {"extended header of size 4", Cat(Level3({{0x01, Text("f")}}, -1, {4}), PackedData), Outcome::Damaged},
      {"extended header of 4 GiB", Cat(Level3({{0x01, Text("f")}}, -1, {0xFFFFFFFF}), PackedData), Outcome::Damaged},
      {"end of file inside the header", Bytes(named.begin(), named.end() - 3), Outcome::Truncated},
  };
  for (const Case& c : cases) Check(c);

  const Result r = Read(Cat(named, PackedData));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.header.Level, 3);
}

}  // namespace
