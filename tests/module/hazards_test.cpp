// Damaged and extreme inputs whose handling the format leaves open, through
// the built module: headers too small for their own fields, compressed
// entries of 2 GiB and more, archives past 4 GiB in the extraction walk,
// -lh3- and -lz5- entries whose data runs out, invalid MS-DOS times, and a
// second Open without Close. Each test states the decision it holds the
// module to. (The other open points have their tests beside the code they
// concern: header_test, listing_test, extract_test, code_table_test,
// block_huffman_test, adaptive_huffman_test, static_codes_test, lzss_test.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "bit_writer.h"
#include "host_interface.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testsupport::ArchiveEntry;
using testsupport::BuildArchive;
using testsupport::Call;

using testsupport::Cat;
using testsupport::Text;
using testsupport::WithHeaderSize;
using testsupport::BitString;

// A stored entry in front, so that the signature scan finds the archive
// whatever method follows.
ArchiveEntry Lead() {
  ArchiveEntry e;
  e.level = 0;
  e.name = "lead.txt";
  e.data = Text("lead");
  return e;
}

class HazardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dest = temp.path() / "outer" / "dest";
    fs::create_directories(dest);
    archive = temp.path() / "archive.lzh";
    host.destination = dest;
  }

  // Writes the archive and lists it; the listing's result.
  testsupport::Listing Write(const Bytes& bytes) {
    EXPECT_TRUE(testsupport::WriteBytes(archive, bytes));
    host.ClearRecord();
    return host.List(archive);
  }

  void Extract(bool testMode) {
    host.ClearRecord();
    host.Extract(archive, testMode);
  }

  std::vector<std::string> Begun() const {
    std::vector<std::string> out;
    for (const Call& c : host.CallsOf({"BeginEntry"})) out.push_back(c.args[1]);
    return out;
  }

  std::uint64_t Processed() const {
    std::uint64_t n = 0;
    for (const Call& c : host.CallsOf({"ProcessData"})) n += std::stoull(c.args[0]);
    return n;
  }

  // Everything below the temp folder other than the archive and the folders
  // leading to the destination.
  std::vector<std::string> Written() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(temp.path())) {
      const fs::path p = e.path();
      if (p == archive || p == temp.path() / "outer" || p == dest) continue;
      out.push_back(p.lexically_relative(temp.path()).generic_string());
    }
    return out;
  }

  testsupport::TempDir temp;
  testsupport::TestHost host;
  fs::path dest;
  fs::path archive;
};

// --- Header sizes too small for their fields ----------------------------------

// Decision: a header whose size S would put its fixed fields (level byte,
// name length, name, CRC, OS ID, first extended size) outside its own bytes
// is damaged: ERR_DATA, and the walk ends there, in the listing and in
// extraction alike. Levels 0 and 1 below 21 and level 2 below 26; nothing is
// taken from the bytes behind the header.
TEST_F(HazardTest, HeaderSizesTooSmallForTheirFields) {
  struct Case {
    int level;
    std::uint32_t size;
  };
  const Case cases[] = {{0, 1}, {0, 20}, {1, 1}, {1, 2}, {1, 20}, {2, 1}, {2, 2}, {2, 20}, {2, 21}, {2, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + ", S = " + std::to_string(c.size));
    ArchiveEntry e;
    e.level = c.level;
    e.name = "";  // the fixed fields alone
    e.data = Text("payload that a reader taking fields from beyond the header would misread");
    const Bytes archiveBytes = Cat(BuildArchive({Lead()}, false), WithHeaderSize(BuildArchive({e}), c.level, c.size));
    const testsupport::Listing listing = Write(archiveBytes);
    ASSERT_EQ(listing.openResult, 1);
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.lastResult, 0);
    EXPECT_EQ(host.errors, std::vector<std::int32_t>{lzh::ERR_DATA});
    Extract(true);
    EXPECT_EQ(Begun(), std::vector<std::string>{"lead.txt"});
    EXPECT_EQ(host.errors, std::vector<std::int32_t>{lzh::ERR_DATA});
  }
}

// Decision: a level-2 header whose directory and name together do not fit
// the 2048-byte name buffer ends the walk, with ERR_DATA in the listing and
// in extraction alike. (It used to end it without a word: the listing and a
// test of the archive looked complete, with the entries behind it missing.)
TEST_F(HazardTest, NameTooLongForTheBufferEndsTheWalkWithAReport) {
  ArchiveEntry longName;
  longName.level = 2;
  longName.directory = std::string(1000, 'd');
  longName.name = std::string(1100, 'n');
  longName.data = Text("long");
  ArchiveEntry after = Lead();
  after.name = "after.txt";
  const testsupport::Listing listing = Write(BuildArchive({Lead(), longName, after}));
  ASSERT_EQ(listing.openResult, 1);
  EXPECT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(host.errors, std::vector<std::int32_t>{lzh::ERR_DATA});
  for (const bool testMode : {true, false}) {
    Extract(testMode);
    EXPECT_EQ(Begun(), std::vector<std::string>{"lead.txt"});
    EXPECT_EQ(host.errors, std::vector<std::int32_t>{lzh::ERR_DATA});
  }
}

// --- Sizes of 2^31 and more --------------------------------------------------------

// Decision: 32-bit sizes are unsigned throughout. A compressed entry that
// declares 2 GiB or 4 GiB - 1 with no packed data decodes the zero bits the
// bit input supplies, reports a positive progress total, never hands on more
// than its size, and can be stopped by the host; its CRC then does not
// match, and in extraction nothing of it is left.
TEST_F(HazardTest, CompressedEntriesOf2GiBAndMoreAreUnsignedAndStoppable) {
  for (const std::uint32_t size : {0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    ArchiveEntry big;
    big.method = "-lh5-";
    big.name = "big.bin";
    big.originalSize = size;
    big.crc = 0x1234;
    ASSERT_EQ(Write(BuildArchive({big, Lead()})).entries.size(), 2u);
    for (const bool testMode : {true, false}) {
      SCOPED_TRACE(testMode ? "test" : "extraction");
      // The first CheckBreak is the walk's, before the first header; the
      // second is asked by the decode loop when the first window is full.
      host.checkBreak = [](int call) { return call == 2; };
      Extract(testMode);
      const auto progress = host.CallsOf({"ShowProgress"});
      ASSERT_EQ(progress.size(), 1u);
      EXPECT_EQ(progress[0].args[1], "8192");
      EXPECT_EQ(progress[0].args[2], std::to_string(size));
      EXPECT_EQ(Processed(), 8192u);
      EXPECT_EQ(host.data["big.bin"], Bytes(8192, 0));
      EXPECT_EQ(host.errors, std::vector<std::int32_t>{lzh::ERR_CRC});
      EXPECT_EQ(Begun(), (std::vector<std::string>{"big.bin", "lead.txt"}));
      if (!testMode) {
        EXPECT_EQ(Written(), std::vector<std::string>{"outer/dest/lead.txt"});
      }
    }
    host.checkBreak = [](int) { return false; };
  }
}

// Decision: positions in the extraction walk are 64-bit. A skipped entry of
// nearly 4 GiB is passed over by a relative seek, and the header behind it,
// beyond 4 GiB, is read and its entry tested.
TEST_F(HazardTest, ExtractionWalkReachesEntriesPast4GiB) {
  ArchiveEntry big = Lead();
  big.name = "big.bin";
  big.data = {};
  big.packedSize = 0xFFFFFFF0u;
  big.originalSize = 0xFFFFFFF0u;
  ArchiveEntry after = Lead();
  after.name = "after.txt";
  after.data = Text("after the gap");
  const Bytes first = BuildArchive({big}, false);
  const Bytes second = BuildArchive({after});
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(first.size()));
    out.seekp(static_cast<std::streamoff>(first.size()) + 0xFFFFFFF0LL);
    out.write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size()));
    ASSERT_TRUE(out.good()) << "cannot make a sparse file of 4 GiB here";
  }
  ASSERT_EQ(host.List(archive, 4096).entries.size(), 2u);
  host.isSelected = [](const std::string& name) { return name != "big.bin"; };
  Extract(false);
  EXPECT_EQ(Begun(), std::vector<std::string>{"after.txt"});
  EXPECT_TRUE(host.errors.empty());
  EXPECT_EQ(testsupport::ReadFile(dest / "after.txt"), Text("after the gap"));
}

// --- Data that runs out ------------------------------------------------------------

// Decision: an -lh3- block whose literal/length lengths are all 0 ends the
// entry with ERR_DATA; the table of the block before is never reused. This
// is what the zero bits behind a cut -lh3- entry decode to: here one block
// of three literals 'A', then the data ends with 997 bytes still due.
TEST_F(HazardTest, Lh3EntryWhoseDataRunsOutEndsWithErrData) {
  testsupport::BitWriter w;
  // single-value literal code, fixed positions
  w.PutBitString(BitString(3, 16) + "10000 10000 10000" + BitString('A', 9) + "0");
  ArchiveEntry e;
  e.method = "-lh3-";
  e.name = "cut.txt";
  e.data = w.Bytes();
  e.originalSize = 1000;
  e.crc = testsupport::Crc16Arc(Bytes(1000, 'A'));
  ASSERT_EQ(Write(BuildArchive({Lead(), e})).entries.size(), 2u);
  for (const bool testMode : {true, false}) {
    SCOPED_TRACE(testMode ? "test" : "extraction");
    Extract(testMode);
    EXPECT_EQ(host.errors, (std::vector<std::int32_t>{lzh::ERR_DATA, lzh::ERR_CRC}));
    EXPECT_EQ(Processed(), 0u) << "the partial window is dropped";
    if (!testMode) {
      EXPECT_EQ(Written(), std::vector<std::string>{"outer/dest/lead.txt"});
    }
  }
}

// Decision: a compressing decoder that needs input beyond its packed data
// (plus a few bytes of slack) ends the entry with ERR_DATA. The zero bits
// past the end used to decode as blocks of nothing for as long as the
// header's unpacked size said: a 42-byte archive "tested" 4 GiB. Here
// every method read through bits, from no packed data at all; CheckBreak
// stops the old behaviour after 64 windows.
TEST_F(HazardTest, DecodersStopWhereTheirInputRunsOut) {
  for (const char* method : {"-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lzs-"}) {
    SCOPED_TRACE(method);
    ArchiveEntry e;
    e.method = method;
    e.name = "bomb.bin";
    e.originalSize = 0xFFFFFFFFu;
    e.crc = 0;
    ASSERT_EQ(Write(BuildArchive({Lead(), e})).entries.size(), 2u);
    host.checkBreak = [](int call) { return call > 64; };
    Extract(true);
    ASSERT_FALSE(host.errors.empty());
    EXPECT_EQ(host.errors[0], lzh::ERR_DATA);
    EXPECT_LT(Processed(), 1u << 20);
  }
}

// The same for real archives whose unpacked size field was raised to 2 GiB:
// the real content comes out, then the entry ends with ERR_DATA where its
// packed data ends, instead of decoding zero bits up to 2 GiB. -lz5- reads
// on into the archive and stops at the end of the file.
TEST_F(HazardTest, RaisedSizeStopsAtTheEndOfRealData) {
  const fs::path fixtures = fs::path(LZH_FIXTURE_DIR) / "archives";
  for (const char* name : {"lh1_h0.lzh", "lh3_h0.lzh", "lh4_h0.lzh", "lh5_h0.lzh", "lh6_h0.lzh", "lh7_h0.lzh",
                           "lzs_h0.lzh", "lz5_h0.lzh"}) {
    SCOPED_TRACE(name);
    const auto original = testsupport::ReadFile(fixtures / name);
    ASSERT_TRUE(original.has_value());
    Bytes b = *original;
    // The level-0 entry with the most data: its size field raised, the
    // header checksum made to match.
    std::size_t pick = 0;
    std::uint32_t pickSize = 0;
    for (std::size_t at = 0; at + 22 < b.size() && b[at] != 0;) {
      const auto le = [&](std::size_t i) {
        return static_cast<std::uint32_t>(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | b[i + 3] << 24);
      };
      if (le(at + 11) >= pickSize) {
        pick = at;
        pickSize = le(at + 11);
      }
      at += b[at] + 2u + le(at + 7);
    }
    ASSERT_GT(pickSize, 1000u);
    b[pick + 11] = b[pick + 12] = b[pick + 13] = 0;
    b[pick + 14] = 0x80;
    std::uint8_t sum = 0;
    for (std::size_t i = pick + 2; i < pick + 2 + b[pick]; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
    b[pick + 1] = sum;
    const std::string entry(reinterpret_cast<const char*>(&b[pick + 22]), b[pick + 21]);
    ASSERT_GE(Write(b).entries.size(), 1u);
    host.isSelected = [&](const std::string& n) { return n == entry; };
    host.checkBreak = [](int call) { return call > 64; };
    Extract(true);
    ASSERT_FALSE(host.errors.empty());
    EXPECT_EQ(host.errors[0], lzh::ERR_DATA);
    EXPECT_GE(Processed(), pickSize);
    EXPECT_LT(Processed(), pickSize + (1u << 20));
  }
}

// Decision: -lz5- reads whole bytes from the archive stream without the
// packed-size budget; when the archive file ends inside the entry, the entry
// ends with ERR_DATA and no end-of-file value is decoded as data. In
// extraction the broken file is removed.
TEST_F(HazardTest, ArchiveEndingInsideAnLz5Entry) {
  ArchiveEntry e;
  e.method = "-lz5-";
  e.name = "cut.lz5";
  e.data = {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xFF, 'i', 'j'};  // 10 literals, then the file ends
  e.packedSize = 100;
  e.originalSize = 50;
  e.crc = 0x5555;
  ASSERT_EQ(Write(BuildArchive({Lead(), e}, false)).entries.size(), 2u);
  for (const bool testMode : {true, false}) {
    SCOPED_TRACE(testMode ? "test" : "extraction");
    Extract(testMode);
    EXPECT_EQ(host.errors, (std::vector<std::int32_t>{lzh::ERR_DATA, lzh::ERR_CRC}));
    EXPECT_EQ(Processed(), 0u);
    if (!testMode) {
      EXPECT_EQ(Written(), std::vector<std::string>{"outer/dest/lead.txt"});
    }
  }
}

// --- Invalid MS-DOS times ----------------------------------------------------------

// Decision: a stamp that is no valid MS-DOS date and time lists with the
// last-write time 0 (no time known), reaches AskOverwrite unchanged, and
// leaves the extracted file with the time of its writing.
TEST_F(HazardTest, InvalidDosTimes) {
  using testsupport::DosDateTime;
  std::vector<std::uint32_t> stamps = {
      DosDateTime(2024, 5, 0, 12, 0, 0),   // day 0
      DosDateTime(2024, 4, 31, 12, 0, 0),  // 31 April
      DosDateTime(2023, 2, 29, 12, 0, 0),  // 29 February of a common year
      DosDateTime(2024, 5, 10, 24, 0, 0),  // hour 24
      DosDateTime(2024, 5, 10, 12, 60, 0), // minute 60
      DosDateTime(2024, 5, 10, 12, 0, 60), // second field 30
      0xFFFFFFFFu,
  };
#if defined(_WIN32)
  // The Windows build takes validity from DosDateTimeToFileTime, and Wine's
  // reads 29 February of a common year as 1 March (Windows refuses it).
  std::erase(stamps, DosDateTime(2023, 2, 29, 12, 0, 0));
#endif
  std::vector<ArchiveEntry> entries;
  for (std::size_t i = 0; i < std::size(stamps); ++i) {
    ArchiveEntry e = Lead();
    e.level = i % 2 == 0 ? 0 : 1;
    e.name = "t" + std::to_string(i) + ".txt";
    e.time = stamps[i];
    entries.push_back(e);
  }
  const testsupport::Listing listing = Write(BuildArchive(entries));
  ASSERT_EQ(listing.entries.size(), std::size(stamps));
  for (const testsupport::ListedEntry& e : listing.entries) EXPECT_EQ(e.lastWrite, 0u) << e.path;

  const std::int64_t before = std::time(nullptr);
  Extract(false);
  EXPECT_TRUE(host.errors.empty());
  const auto asked = host.CallsOf({"AskOverwrite"});
  ASSERT_EQ(asked.size(), std::size(stamps));
  for (std::size_t i = 0; i < std::size(stamps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(asked[i].args[4], std::to_string(stamps[i]));
    const fs::path file = dest / ("t" + std::to_string(i) + ".txt");
    ASSERT_TRUE(fs::exists(file));
    const auto mtime = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::file_clock::to_sys(fs::last_write_time(file)).time_since_epoch())
                           .count();
    EXPECT_GE(mtime, before - 2);
    EXPECT_LE(mtime, std::time(nullptr) + 2);
  }
}

// --- Open and Close ------------------------------------------------------------------

// Decision: a second Open that finds a signature ends the first listing
// (its stream is closed) even when the new file then cannot be opened; a
// second Open that finds no signature leaves the first listing as it was.
TEST_F(HazardTest, SecondOpenWithoutClose) {
  const Bytes bytes = BuildArchive({Lead(), Lead()});
  ASSERT_EQ(Write(bytes).openResult, 1);
  const std::u16string name = testsupport::Utf16(archive.string());
  const std::u16string missing = testsupport::Utf16((temp.path() / "missing.lzh").string());
  std::vector<std::uint8_t> item(lzh::list_item::Size, 0), extra(lzh::list_extra::Size, 0),
      info(lzh::archive_info::Size, 0);

  ASSERT_EQ(host.open(nullptr, name.c_str(), bytes.data(), static_cast<std::int32_t>(bytes.size())), 1);
  ASSERT_EQ(host.getListItem(item.data(), extra.data()), 1);
  const Bytes noSignature(64, 'x');
  EXPECT_EQ(host.open(nullptr, missing.c_str(), noSignature.data(), static_cast<std::int32_t>(noSignature.size())), 0);
  EXPECT_EQ(host.getListItem(item.data(), extra.data()), 1) << "the first listing goes on";
  EXPECT_EQ(host.getListItem(item.data(), extra.data()), 0);

  ASSERT_EQ(host.open(nullptr, name.c_str(), bytes.data(), static_cast<std::int32_t>(bytes.size())), 1);
  EXPECT_EQ(host.open(nullptr, missing.c_str(), bytes.data(), static_cast<std::int32_t>(bytes.size())), 0);
  EXPECT_EQ(host.getListItem(item.data(), extra.data()), 0) << "the first listing has ended";
  EXPECT_EQ(host.close(info.data()), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.data() + lzh::archive_info::FormatName), "LZH");
  EXPECT_TRUE(host.errors.empty());
}

}  // namespace
