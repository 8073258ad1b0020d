// Whole Extract calls through the built module over small crafted archives:
// the callback sequences of extraction and test mode, existing files,
// creation, broken files, stops, times, and paths that stay inside the
// destination.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "bit_writer.h"
#include "decode/decode.h"
#include "reference.h"
#include "host_calls.h"
#include "module_state.h"
#include "test_host.h"
#include "time_zone.h"

namespace {

// ---------------------------------------------------------------------------
// Whole Extract calls through the built module, over archives made here.
namespace fs = std::filesystem;
using testsupport::ArchiveEntry;
using testsupport::Call;

std::vector<std::uint8_t> Text(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

std::string Contents(const fs::path& p) {
  const auto bytes = testsupport::ReadFile(p);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(missing)");
}

std::int64_t ModifiedUnixTime(const fs::path& p) {
  std::error_code ec;
  const auto written = fs::last_write_time(p, ec);
  if (ec) return -1;
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::file_clock::to_sys(written).time_since_epoch())
      .count();
}

std::int64_t UnixTime(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days date = std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day};
  return date.time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
}

std::string Calls(const std::vector<Call>& calls) {
  std::string out;
  for (const Call& c : calls) out += "  " + testsupport::ToString(c) + "\n";
  return out;
}


class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<testsupport::TestHost>();
    // Nested, so that anything landing beside the destination shows.
    dest = temp.path() / "outer" / "inner" / "dest";
    fs::create_directories(dest);
    archive = temp.path() / "archive.lzh";
  }

  // Writes the archive, lets Open find it (ArchiveStart), then extracts or tests.
  void Run(const std::vector<ArchiveEntry>& entries, bool testMode, bool keepBroken = false, bool endMark = true) {
    ASSERT_TRUE(testsupport::WriteBytes(archive, testsupport::BuildArchive(entries, endMark)));
    ASSERT_EQ(host->List(archive).openResult, 1);
    host->ClearRecord();
    host->destination = dest;
    host->Extract(archive, testMode, keepBroken);
  }

  std::string D(const std::string& relative) const { return dest.string() + "/" + relative; }

  // Everything below the temp folder apart from the archive and the folders
  // leading to the destination, as paths relative to the destination.
  std::set<std::string> Written() const {
    std::set<std::string> out;
    for (const auto& item : fs::recursive_directory_iterator(temp.path())) {
      const fs::path p = item.path();
      if (p == archive || p == temp.path() / "outer" || p == temp.path() / "outer" / "inner" || p == dest) continue;
      const auto rel = p.lexically_relative(dest);
      out.insert(rel.empty() || *rel.begin() == ".." ? "OUTSIDE:" + p.string() : rel.generic_string());
    }
    return out;
  }

  testsupport::TempDir temp;
  std::unique_ptr<testsupport::TestHost> host;
  fs::path dest;
  fs::path archive;
};

Call C(const char* slot, std::vector<std::string> args = {}) { return Call{slot, std::move(args)}; }

// A stored file, a directory, an unknown method, a file in that directory
// and a file whose CRC does not match, at all three header levels.
std::vector<ArchiveEntry> MixedArchive() {
  std::vector<ArchiveEntry> e(5);
  e[0].level = 0;
  e[0].name = "a.txt";
  e[0].data = Text("hello\n");
  e[0].time = testsupport::DosDateTime(2020, 5, 17, 10, 20, 30);
  e[1].method = "-lhd-";
  e[1].name = "sub\\";
  e[1].attribute = 0x10;
  e[2].level = 2;
  e[2].method = "-lzx-";
  e[2].name = "x.bin";
  e[2].data = Text("zzzz");
  e[2].time = 1600000000;
  e[3].name = "sub\\b.txt";
  e[3].data = Text("bee");
  e[3].time = testsupport::DosDateTime(2021, 2, 3, 4, 5, 6);
  e[4].name = "bad.txt";
  e[4].data = Text("damaged");
  e[4].crc = 0x1234;
  return e;
}

TEST_F(DriverTest, ExtractionCallSequence) {
  Run(MixedArchive(), false);
  const std::string t0 = std::to_string(testsupport::DosDateTime(2020, 5, 17, 10, 20, 30));
  const std::string t3 = std::to_string(testsupport::DosDateTime(2021, 2, 3, 4, 5, 6));
  const std::vector<Call> expected = {
      C("CheckBreak"),
      C("IsSelected", {"a.txt", "0"}),
      C("BeginEntry", {"0", "a.txt", "0"}),
      C("PrepareDestName", {"a.txt", "0", "0", "2048"}),
      C("AskOverwrite", {D("a.txt"), "0", "2048", "6", t0, "0"}),
      C("CheckBreak"),  // before the stored copy's piece
      C("CheckBreak"),
      C("OnFileWritten", {D("a.txt"), "0"}),
      C("CheckBreak"),
      C("IsSelected", {"sub\\", "0"}),
      C("BeginEntry", {"0", "sub\\", "0"}),
      C("PrepareDestName", {"sub", "0", "16", "2048"}),
      C("CreatePath", {D("sub")}),
      C("UnixTimeToDos", {"1600000000", "0"}),
      C("CheckBreak"),
      C("IsSelected", {"x.bin", "0"}),
      C("BeginEntry", {"0", "x.bin", "0"}),
      C("ReportError", {"8", "x.bin", "(null)"}),
      C("CheckBreak"),
      C("IsSelected", {"sub\\b.txt", "0"}),
      C("BeginEntry", {"0", "sub\\b.txt", "0"}),
      C("PrepareDestName", {"sub\\b.txt", "0", "0", "2048"}),
      C("AskOverwrite", {D("sub\\b.txt"), "0", "2048", "3", t3, "0"}),
      C("CheckBreak"),
      C("CheckBreak"),
      C("OnFileWritten", {D("sub\\b.txt"), "0"}),
      C("CheckBreak"),
      C("IsSelected", {"bad.txt", "0"}),
      C("BeginEntry", {"0", "bad.txt", "0"}),
      C("PrepareDestName", {"bad.txt", "0", "0", "2048"}),
      C("AskOverwrite", {D("bad.txt"), "0", "2048", "7", std::to_string(0x5A2E6000u), "0"}),
      C("CheckBreak"),
      C("ReportError", {"0", D("bad.txt"), "(null)"}),  // discarded at once: no CheckBreak
  };
  EXPECT_EQ(host->calls, expected) << Calls(host->calls);
  EXPECT_EQ(Written(), (std::set<std::string>{"a.txt", "sub", "sub/b.txt"}));
  EXPECT_EQ(Contents(dest / "a.txt"), "hello\n");
  EXPECT_EQ(Contents(dest / "sub" / "b.txt"), "bee");
  EXPECT_TRUE(fs::is_directory(dest / "sub"));
}

TEST_F(DriverTest, TestModeCallSequence) {
  Run(MixedArchive(), true);
  const std::vector<Call> expected = {
      C("CheckBreak"),
      C("IsSelected", {"a.txt", "0"}),
      C("BeginEntry", {"1", "a.txt", "0"}),
      C("PrepareDestName", {"a.txt", "0", "0", "2048"}),
      C("CheckBreak"),
      C("CheckBreak"),
      C("IsSelected", {"sub\\", "0"}),
      C("BeginEntry", {"1", "sub\\", "0"}),
      C("PrepareDestName", {"sub", "0", "16", "2048"}),
      C("UnixTimeToDos", {"1600000000", "0"}),
      C("CheckBreak"),
      C("IsSelected", {"x.bin", "0"}),
      C("BeginEntry", {"1", "x.bin", "0"}),
      C("ReportError", {"8", "x.bin", "(null)"}),
      C("CheckBreak"),
      C("IsSelected", {"sub\\b.txt", "0"}),
      C("BeginEntry", {"1", "sub\\b.txt", "0"}),
      C("PrepareDestName", {"sub\\b.txt", "0", "0", "2048"}),
      C("CheckBreak"),
      C("CheckBreak"),
      C("IsSelected", {"bad.txt", "0"}),
      C("BeginEntry", {"1", "bad.txt", "0"}),
      C("PrepareDestName", {"bad.txt", "0", "0", "2048"}),
      C("CheckBreak"),
      C("ReportError", {"0", D("bad.txt"), "(null)"}),
  };
  EXPECT_EQ(host->calls, expected) << Calls(host->calls);
  EXPECT_TRUE(Written().empty());
}

// The host's answers for an existing file: cancel, skip, or not selected at
// all; the file stays and the next entry is extracted all the same.
struct AnswerCase {
  const char* name;
  std::int32_t answer;  // AskOverwrite's answer for a.txt
  bool selected;        // IsSelected's answer for a.txt
  int cancelAllCalls;
};

class Answers : public DriverTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, LeaveTheExistingFile) {
  const AnswerCase& c = GetParam();
  ASSERT_TRUE(testsupport::WriteBytes(dest / "a.txt", Text("old")));
  host->askOverwrite = [&](const std::string& path) { return path == D("a.txt") ? c.answer : 'Y'; };
  host->isSelected = [&](const std::string& name) { return name != "a.txt" || c.selected; };
  std::vector<ArchiveEntry> e(2);
  e[0].name = "a.txt";
  e[0].data = Text("new a");
  e[1].name = "b.txt";
  e[1].data = Text("new b");
  Run(e, false);
  EXPECT_EQ(Contents(dest / "a.txt"), "old");
  EXPECT_EQ(Contents(dest / "b.txt"), "new b");
  EXPECT_EQ(host->CallsOf({"CancelAll"}).size(), static_cast<std::size_t>(c.cancelAllCalls));
  EXPECT_TRUE(host->errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Answers,
                         ::testing::Values(AnswerCase{"Cancel", 'C', true, 1}, AnswerCase{"Skip", 'N', true, 0},
                                           AnswerCase{"NotSelected", 'Y', false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The output file cannot be created at first: the host makes the folders and
// one more try follows, unless the host finds no name part in the path.
struct CreateCase {
  const char* name;
  bool createPathCreates;
  const char* destPath;  // as PrepareDestName leaves it, relative to dest
  std::vector<Call> expected;  // the calls from AskOverwrite to the next entry
  bool created;
};

class Creation : public DriverTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(Creation, RetriesAfterCreatePath) {
  const CreateCase& c = GetParam();
  host->createPathCreates = c.createPathCreates;
  host->prepareDestName = [&](std::string& path, bool) {
    path = D(path == "f.txt" ? std::string(c.destPath) : path);
    return true;
  };
  std::vector<ArchiveEntry> e(2);
  e[0].name = "f.txt";
  e[0].data = Text("deep");
  e[1].name = "next.txt";
  e[1].data = Text("next");
  Run(e, false);
  std::vector<Call> seen;
  for (const Call& call : host->calls) {
    if (call.slot == "IsSelected" && !seen.empty()) break;
    if (call.slot == "AskOverwrite" || !seen.empty()) seen.push_back(call);
  }
  std::vector<Call> expected;
  for (Call call : c.expected) {
    for (auto& a : call.args)
      if (a == "%") a = D(c.destPath);
    expected.push_back(call);
  }
  EXPECT_EQ(seen, expected) << Calls(seen);
  EXPECT_EQ(fs::exists(dest / "deep" / "er" / "f.txt"), c.created);
  if (c.created) {
    EXPECT_EQ(Contents(dest / "deep" / "er" / "f.txt"), "deep");
  }
}

const std::string kSize4 = "4";
const std::string kStamp = std::to_string(0x5A2E6000u);

INSTANTIATE_TEST_SUITE_P(
    Cases, Creation,
    ::testing::Values(
        CreateCase{"FoldersMadeSecondTryWorks", true, "deep\\er\\f.txt",
                   {C("AskOverwrite", {"%", "0", "2048", kSize4, kStamp, "0"}), C("CreatePath", {"%"}),
                    C("GetNamePart", {"%"}), C("CheckBreak"), C("CheckBreak"), C("OnFileWritten", {"%", "0"}),
                    C("CheckBreak")},
                   true},
        CreateCase{"SecondTryFailsToo", false, "deep\\er\\f.txt",
                   {C("AskOverwrite", {"%", "0", "2048", kSize4, kStamp, "0"}), C("CreatePath", {"%"}),
                    C("GetNamePart", {"%"}), C("ReportError", {"10", "%", "(null)"}), C("CheckBreak")},
                   false},
        CreateCase{"NoNamePartGivesUpSilently", true, "deep\\er\\",
                   {C("AskOverwrite", {"%", "0", "2048", kSize4, kStamp, "0"}), C("CreatePath", {"%"}),
                    C("GetNamePart", {"%"}), C("CheckBreak")},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// The existing file stays as it was when the new one cannot be created
// (here: no file descriptor left for the walk's folder, for the temporary
// file, or for the copy of its folder's descriptor), and nothing is left.
#if !defined(_WIN32)
TEST_F(DriverTest, ExistingFileKeptWhenCreationFails) {
  for (int headroom = 0; headroom < 3; ++headroom) {
    SCOPED_TRACE(headroom);
    ASSERT_TRUE(testsupport::WriteBytes(dest / "a.txt", Text("old")));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    bool lowered = false;
    host->askOverwrite = [&](const std::string&) {
      const int lowestFree = dup(0);
      close(lowestFree);
      rlimit tight = saved;
      tight.rlim_cur = static_cast<rlim_t>(lowestFree + headroom);
      lowered = setrlimit(RLIMIT_NOFILE, &tight) == 0;
      return 'Y';
    };
    std::vector<ArchiveEntry> e(1);
    e[0].name = "a.txt";
    e[0].data = Text("new");
    Run(e, false);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(lowered);
    EXPECT_EQ(Contents(dest / "a.txt"), "old");
    EXPECT_EQ(Written(), std::set<std::string>{"a.txt"});
    EXPECT_EQ(host->errors, std::vector<std::int32_t>{lzh::ERR_CREATE});
  }
}

#endif

TEST_F(DriverTest, ExistingFileReplaced) {
  ASSERT_TRUE(testsupport::WriteBytes(dest / "a.txt", Text("old and longer")));
  std::vector<ArchiveEntry> e(1);
  e[0].name = "a.txt";
  e[0].data = Text("new");
  Run(e, false);
  EXPECT_EQ(Contents(dest / "a.txt"), "new");
}


// A file whose data does not check out: deleted, or kept with its time when
// the host asks for broken files.
struct BrokenCase {
  const char* name;
  bool truncated;  // the archive ends inside the stored data (else: wrong CRC)
  bool keep;
  std::vector<std::int32_t> errors;
  std::size_t keptSize;
};

class BrokenFile : public DriverTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenFile, DeletedUnlessKept) {
  const BrokenCase& c = GetParam();
  std::vector<ArchiveEntry> e(1);
  e[0].level = 2;  // a UTC stamp: the same last-write time in every zone
  e[0].name = "b.bin";
  e[0].time = static_cast<std::uint32_t>(UnixTime(2019, 8, 9, 10, 11, 12));
  for (int i = 0; i < 3000; ++i) e[0].data.push_back(static_cast<std::uint8_t>(i));
  if (c.truncated) {
    e[0].crc = testsupport::Crc16Arc(std::vector<std::uint8_t>(5000, 0));
    e[0].originalSize = 5000;
    e[0].packedSize = 5000;
  } else {
    e[0].crc = static_cast<std::uint16_t>(testsupport::Crc16Arc(e[0].data) ^ 1);
  }
  Run(e, false, c.keep, !c.truncated);
  EXPECT_EQ(host->errors, c.errors);
  const fs::path out = dest / "b.bin";
  ASSERT_EQ(fs::exists(out), c.keep);
  EXPECT_EQ(host->CallsOf({"OnFileWritten"}).size(), c.keep ? 1u : 0u);
  if (c.keep) {
    EXPECT_EQ(fs::file_size(out), c.keptSize);
    EXPECT_EQ(ModifiedUnixTime(out), UnixTime(2019, 8, 9, 10, 11, 12));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenFile,
    ::testing::Values(BrokenCase{"WrongCrc", false, false, {lzh::ERR_CRC}, 0},
                      BrokenCase{"WrongCrcKept", false, true, {lzh::ERR_CRC}, 3000},
                      BrokenCase{"DataEndsEarly", true, false, {lzh::ERR_DATA, lzh::ERR_CRC}, 0},
                      BrokenCase{"DataEndsEarlyKept", true, true, {lzh::ERR_DATA, lzh::ERR_CRC}, 2048}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries without a CRC whose data is broken all the same: the decoder's
// ERR_DATA, or a stored copy that comes up short, is enough to delete the
// file. (Such files used to stay, reported by ERR_DATA alone.)
TEST_F(DriverTest, DataErrorWithoutCrcDeletesTheFile) {
  ArchiveEntry stored;
  stored.level = 0;
  stored.hasCrc = false;
  stored.name = "short.bin";
  stored.data = std::vector<std::uint8_t>(5000, 's');
  stored.originalSize = 100000;
  stored.packedSize = 100000;
  ArchiveEntry damaged;
  damaged.level = 0;
  damaged.hasCrc = false;
  damaged.method = "-lh5-";
  damaged.name = "damaged.bin";
  damaged.data = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};  // one symbol, a literal/length count past 510
  damaged.originalSize = 1000;
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "deleted");
    fs::remove_all(dest);
    fs::create_directories(dest);
    Run({damaged, stored}, false, keep, false);
    EXPECT_EQ(host->errors, (std::vector<std::int32_t>{lzh::ERR_DATA, lzh::ERR_DATA}));
    const std::set<std::string> kept = {"damaged.bin", "short.bin"};
    EXPECT_EQ(Written(), keep ? kept : std::set<std::string>{});
  }
}

#if !defined(_WIN32)
// Room for `bytes` bytes below `dir`, on a real file system that refuses
// more: a tmpfs of that size mounted on `dir` where the process may mount
// (as root), else a file size limit (RLIMIT_FSIZE) while Run's step runs,
// under which a write past the limit fails (EFBIG) as one on a full disk
// fails (ENOSPC). With `bytes` 0 the disk is full from the start (the tmpfs
// filled by a file outside the test's view).
class LimitedSpace {
 public:
  LimitedSpace(const fs::path& dir, std::uint64_t bytes) : dir_(dir), bytes_(bytes) {
    const std::string options = "size=" + std::to_string(bytes == 0 ? 65536 : bytes);
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (mounted_ && bytes == 0) {
      std::ofstream filler(dir / ".filler", std::ios::binary);
      const std::vector<char> block(4096, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
    }
  }
  ~LimitedSpace() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  const char* How() const { return mounted_ ? "tmpfs" : "file size limit"; }

  template <typename Step>
  void Run(Step step) {
    if (mounted_) return step();
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(bytes_);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    step();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
  }

 private:
  fs::path dir_;
  std::uint64_t bytes_;
  bool mounted_ = false;
};

// -lh5- data for `size` copies of one byte: blocks of single-value codes,
// whose symbols take no bits.
std::vector<std::uint8_t> Lh5Run(std::uint8_t byte, std::uint32_t size) {
  testsupport::BitWriter w;
  for (std::uint32_t left = size; left > 0;) {
    const std::uint32_t n = std::min<std::uint32_t>(left, 65535);
    w.PutBits(n, 16);
    w.PutBits(0, 5);     // length code: a single value
    w.PutBits(0, 5);
    w.PutBits(0, 9);     // literal/length code: the single value `byte`
    w.PutBits(byte, 9);
    w.PutBits(0, 4);     // position code: a single value
    w.PutBits(0, 4);
    left -= n;
  }
  return w.Bytes();
}

// A full disk: every write, flush and close is checked. The first failure
// of an entry is reported once as ERR_WRITE, decoding stops, and the file
// is deleted unless the host keeps broken files. (Once, the lost tail or
// the whole of a small file went unnoticed and the entry counted as good;
// a compressed entry reported ERR_WRITE at every window and kept its
// partial file, its CRC being that of the decoded bytes.)
struct FullDiskCase {
  const char* name;
  std::uint64_t room;  // bytes the destination takes
  std::vector<ArchiveEntry> entries;
  bool keep;
  std::vector<std::int32_t> errors;
  std::set<std::string> left;  // files left in the destination
};

std::vector<FullDiskCase> FullDiskCases() {
  constexpr std::uint32_t Big = 1048676;  // 100 bytes more than the room
  ArchiveEntry stored;
  stored.name = "big.bin";
  stored.data = std::vector<std::uint8_t>(Big, 'b');
  ArchiveEntry packed = stored;
  packed.method = "-lh5-";
  packed.data = Lh5Run('b', Big);
  packed.originalSize = Big;
  packed.crc = testsupport::Crc16Arc(stored.data);
  std::vector<ArchiveEntry> small(3);
  for (int i = 0; i < 3; ++i) {
    small[i].name = "small" + std::to_string(i) + ".txt";
    small[i].data = Text("a few bytes");
  }
  const std::vector<std::int32_t> once = {lzh::ERR_WRITE};
  return {
      {"StoredPastTheRoom", 1 << 20, {stored}, false, once, {}},
      {"CompressedPastTheRoom", 1 << 20, {packed}, false, once, {}},
      {"CompressedPastTheRoomKept", 1 << 20, {packed}, true, once, {"big.bin"}},
      {"SmallFilesOnAFullDisk", 0, small, false, {lzh::ERR_WRITE, lzh::ERR_WRITE, lzh::ERR_WRITE}, {}},
  };
}

class FullDisk : public DriverTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDisk, WriteErrorReportedOnceAndFileDeleted) {
  const FullDiskCase& c = GetParam();
  LimitedSpace space(dest, c.room);
  SCOPED_TRACE(space.How());
  ASSERT_TRUE(testsupport::WriteBytes(archive, testsupport::BuildArchive(c.entries)));
  ASSERT_EQ(host->List(archive).openResult, 1);
  host->ClearRecord();
  host->destination = dest;
  space.Run([&] { host->Extract(archive, false, c.keep); });
  EXPECT_EQ(host->errors, c.errors);
  EXPECT_TRUE(host->CallsOf({"OnFileWritten"}).empty());
  std::set<std::string> left = Written();
  left.erase(".filler");
  EXPECT_EQ(left, c.left);
  if (c.keep) {
    EXPECT_LE(fs::file_size(dest / "big.bin"), c.room);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk, ::testing::ValuesIn(FullDiskCases()),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// A stop asked for after an entry's data deletes that entry's file; the walk
// ends at the next CheckBreak only if it too says stop.
struct StopCase {
  const char* name;
  std::set<int> stopAt;  // CheckBreak call numbers that answer yes
  std::set<std::string> written;
  int beginEntries;
};

class Stop : public DriverTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stop, ThroughCheckBreak) {
  const StopCase& c = GetParam();
  host->checkBreak = [&](int n) { return c.stopAt.count(n) != 0; };
  std::vector<ArchiveEntry> e(2);
  e[0].name = "one.txt";
  e[0].data = Text("1");
  e[1].name = "two.txt";
  e[1].data = Text("2");
  Run(e, false);
  EXPECT_EQ(Written(), c.written);
  EXPECT_EQ(host->CallsOf({"BeginEntry"}).size(), static_cast<std::size_t>(c.beginEntries));
  EXPECT_TRUE(host->errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stop,
    // Per entry: the walk's CheckBreak, the stored copy's, the one after the data.
    ::testing::Values(StopCase{"BeforeFirstEntry", {1}, {}, 0},
                      StopCase{"AfterFirstEntryAndAtNextHeader", {3, 4}, {}, 1},
                      StopCase{"AfterFirstEntryOnly", {3}, {"two.txt"}, 2},
                      StopCase{"AfterLastEntry", {6}, {"one.txt"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Time stamps under a zone with daylight saving time (CET/CEST, no zone
// files needed): levels 0 and 1 hold local time, level 2 UTC. AskOverwrite
// gets local time; the file's last-write time is the UTC instant.
struct TimeCase {
  const char* name;
  int level;
  std::uint32_t stamp;      // as stored: MS-DOS local, or UNIX time for level 2
  std::uint32_t askedTime;  // what AskOverwrite receives
  std::int64_t mtime;       // -1: the file keeps the time of its writing
};

class Times : public DriverTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(Times, LocalForTheHostUtcOnDisk) {
  const TimeCase& c = GetParam();
#if defined(_WIN32)
  if (c.mtime >= 0) GTEST_SKIP() << "the zone of a Windows process cannot be set from here";
#else
  testsupport::TimeZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
#endif
  std::vector<ArchiveEntry> e(1);
  e[0].level = c.level;
  e[0].name = "t.txt";
  e[0].data = Text("time");
  e[0].time = c.stamp;
  const std::int64_t before = std::time(nullptr);
  Run(e, false);
  const auto asked = host->CallsOf({"AskOverwrite"});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].args[4], std::to_string(c.askedTime));
  const std::int64_t mtime = ModifiedUnixTime(dest / "t.txt");
  if (c.mtime >= 0) {
    EXPECT_EQ(mtime, c.mtime);
  } else {
    EXPECT_GE(mtime, before - 2);
    EXPECT_LE(mtime, std::time(nullptr) + 2);
  }
  EXPECT_TRUE(host->errors.empty());
}

using testsupport::DosDateTime;
INSTANTIATE_TEST_SUITE_P(
    Cases, Times,
    ::testing::Values(
        TimeCase{"Level0Summer", 0, DosDateTime(2021, 7, 15, 12, 0, 0), DosDateTime(2021, 7, 15, 12, 0, 0),
                 UnixTime(2021, 7, 15, 10, 0, 0)},
        TimeCase{"Level1Winter", 1, DosDateTime(2021, 1, 15, 12, 0, 0), DosDateTime(2021, 1, 15, 12, 0, 0),
                 UnixTime(2021, 1, 15, 11, 0, 0)},
        TimeCase{"Level2Summer", 2, static_cast<std::uint32_t>(UnixTime(2021, 7, 15, 12, 0, 0)),
                 DosDateTime(2021, 7, 15, 14, 0, 0), UnixTime(2021, 7, 15, 12, 0, 0)},
        TimeCase{"Level2Winter", 2, static_cast<std::uint32_t>(UnixTime(2021, 1, 15, 12, 0, 0)),
                 DosDateTime(2021, 1, 15, 13, 0, 0), UnixTime(2021, 1, 15, 12, 0, 0)},
        // Month 0 and 13 are no dates: handed on as stored, and the file's
        // time is left alone.
        TimeCase{"InvalidMonthZero", 0, DosDateTime(2021, 0, 15, 12, 0, 0), DosDateTime(2021, 0, 15, 12, 0, 0), -1},
        TimeCase{"InvalidMonth13", 1, DosDateTime(2021, 13, 1, 12, 0, 0), DosDateTime(2021, 13, 1, 12, 0, 0), -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Names that would lead out of the destination are made relative; the host
// sees the stored name in IsSelected and BeginEntry, the safe one in
// PrepareDestName, and nothing lands outside the destination.
TEST_F(DriverTest, PathsStayInsideTheDestination) {
  struct Row {
    int level;
    const char* method;
    const char* stored;
    const char* safe;  // null: no PrepareDestName
  };
  const Row rows[] = {
      {2, "-lh0-", "/docs\\a.txt", "docs\\a.txt"},  // level 2 keeps the slash
      {1, "-lh0-", "\\tmp\\abs.txt", "tmp\\abs.txt"},
      {1, "-lh0-", "..\\evil1.txt", "evil1.txt"},
      {1, "-lh0-", "foo\\..\\..\\evil2.txt", "foo\\evil2.txt"},
      {1, "-lh0-", "C:\\win\\c.txt", "win\\c.txt"},
      {1, "-lh0-", "c:..\\d.txt", "d.txt"},
      {1, "-lh0-", "C:C:dd.txt", "dd.txt"},         // every drive prefix goes
      {1, "-lh0-", "1:n.txt", "n.txt"},             // Windows takes any character before ':' for a drive
      {1, "-lh0-", "\\\\server\\share\\e.txt", "server\\share\\e.txt"},
      {1, "-lh0-", "a\\.\\b\\. .\\\\f.txt", "a\\b\\f.txt"},
      {0, "-lh0-", "x/../../g.txt", "x\\g.txt"},  // levels 0 and 1: slashes become backslashes
      {2, "-lh0-", "../h.txt", "h.txt"},          // level 2: the slash stays, still a separator
      {2, "-lhd-", "/lead/", "lead"},
      {1, "-lhd-", "\\", nullptr},                 // the destination itself: nothing to do
      {1, "-lh0-", "...", nullptr},               // nowhere to go: ERR_CREATE
      {2, "-lzx-", "/abs\\u.bin", nullptr},         // ERR_METHOD with the safe path
  };
  std::vector<ArchiveEntry> entries;
  std::vector<std::string> stored;
  std::vector<std::string> safe;
  std::set<std::string> expectedFiles;
  for (const Row& r : rows) {
    ArchiveEntry e;
    e.level = r.level;
    e.method = r.method;
    e.name = r.stored;
    if (e.method == "-lh0-") e.data = Text(r.stored);
    entries.push_back(e);
    std::string name = r.stored;  // as the header reader gives it
    if (r.level != 2) std::replace(name.begin(), name.end(), '/', '\\');
    stored.push_back(name);
    if (r.safe != nullptr) {
      safe.push_back(r.safe);
      std::string path = r.safe;
      std::replace(path.begin(), path.end(), '\\', '/');
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        expectedFiles.insert(path.substr(0, slash));
      expectedFiles.insert(path);
    }
  }
  Run(entries, false);
  std::vector<std::string> selected;
  for (const Call& call : host->CallsOf({"IsSelected"})) selected.push_back(call.args[0]);
  std::vector<std::string> begun;
  for (const Call& call : host->CallsOf({"BeginEntry"})) begun.push_back(call.args[1]);
  std::vector<std::string> prepared;
  for (const Call& call : host->CallsOf({"PrepareDestName"})) prepared.push_back(call.args[0]);
  EXPECT_EQ(selected, stored);
  EXPECT_EQ(begun, stored);
  EXPECT_EQ(prepared, safe);
  EXPECT_EQ(host->CallsOf({"ReportError"}), (std::vector<Call>{C("ReportError", {"10", "...", "(null)"}),
                                                                C("ReportError", {"8", "abs\\u.bin", "(null)"})}));
  EXPECT_EQ(Written(), expectedFiles);
  EXPECT_EQ(Contents(dest / "foo" / "evil2.txt"), "foo\\..\\..\\evil2.txt");
}

// Some Amiga archivers write an empty folder as a size-0 -lh0- entry with a
// directory and no file name: it is listed and made as a folder. An empty
// file beside it stays a file.
TEST_F(DriverTest, FolderStoredAsAnEmptyFileIsMadeAFolder) {
  std::vector<ArchiveEntry> entries(2);
  entries[0].directory = "Main\xFF" "Empty\xFF";
  entries[1].directory = "Main\xFF";
  entries[1].name = "empty.txt";
  Run(entries, false);
  const testsupport::Listing listing = host->List(archive);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].path, "Main\\Empty");
  EXPECT_EQ(listing.entries[0].attributes, 0x30u);
  EXPECT_EQ(listing.entries[1].path, "Main\\empty.txt");
  EXPECT_EQ(listing.entries[1].attributes, 0x20u);
  EXPECT_TRUE(host->errors.empty()) << Calls(host->calls);
  EXPECT_EQ(Written(), (std::set<std::string>{"Main", "Main/Empty", "Main/empty.txt"}));
  EXPECT_TRUE(fs::is_directory(dest / "Main" / "Empty"));
  EXPECT_TRUE(fs::is_regular_file(dest / "Main" / "empty.txt"));
}

// A name that leaves no path has nowhere to go when extracting, but a test
// writes nothing: its data is tested like any other, and a broken one fails.
TEST_F(DriverTest, TestingAnEntryWhoseNameLeavesNoPath) {
  ArchiveEntry good;
  good.name = "...";
  good.data = Text("data");
  ArchiveEntry broken = good;
  broken.name = "\\";
  broken.crc = 0x1234;
  Run({good, broken}, true);
  EXPECT_EQ(host->CallsOf({"ReportError"}), (std::vector<Call>{C("ReportError", {"0", D(""), "(null)"})}))  // the CRC error
      << Calls(host->calls);
  EXPECT_EQ(host->CallsOf({"PrepareDestName"}).size(), 2u);
  EXPECT_TRUE(Written().empty());
}

TEST_F(DriverTest, ArchiveThatCannotBeOpened) {
  host->Extract(temp.path() / "missing.lzh", false);
  const std::string name = (temp.path() / "missing.lzh").string();
  EXPECT_EQ(host->calls, (std::vector<Call>{C("ReportError", {"1", name, name})})) << Calls(host->calls);
}

// Sizes with the top bit set are sizes, not negative numbers.
TEST_F(DriverTest, LargeSizeIsZeroExtended) {
  std::vector<ArchiveEntry> e(1);
  e[0].name = "big.bin";
  e[0].data = Text("only ten b");
  e[0].originalSize = 0x90000000u;
  e[0].packedSize = 0x90000000u;
  Run(e, false, false, false);
  const auto asked = host->CallsOf({"AskOverwrite"});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].args[3], "2415919104");
  EXPECT_EQ(host->errors, (std::vector<std::int32_t>{lzh::ERR_DATA, lzh::ERR_CRC}));
  EXPECT_FALSE(fs::exists(dest / "big.bin"));
}

}  // namespace
