// What an extraction does to what already stands below the destination:
// a file is replaced only by a complete new one (whatever else happens, the
// old one stays as it was and no temporary file is left), nothing that is
// not a regular file is opened or replaced, folders that were there before
// keep their mode and time, and a folder swapped for a link while an entry
// is being extracted is not followed.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "host_interface.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ArchiveEntry;

std::vector<std::uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

std::string Contents(const fs::path& p) {
  const auto bytes = testsupport::ReadFile(p);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(missing)");
}

ArchiveEntry File(const std::string& name, const std::string& data) {
  ArchiveEntry e;
  e.name = name;
  e.data = Text(data);
  return e;
}

class SafeOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dest = temp.path() / "dest";
    outside = temp.path() / "outside";
    fs::create_directories(dest);
    fs::create_directories(outside);
    archive = temp.path() / "archive.lzh";
    host = std::make_unique<testsupport::TestHost>();
    host->destination = dest;
  }

  void Run(const std::vector<ArchiveEntry>& entries, bool keepBroken = false, bool endMark = true) {
    ASSERT_TRUE(testsupport::WriteBytes(archive, testsupport::BuildArchive(entries, endMark)));
    ASSERT_EQ(host->List(archive).openResult, 1);
    host->ClearRecord();
    host->Extract(archive, false, keepBroken);
  }

  // Every path below `folder`, relative to it.
  static std::set<std::string> Tree(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& item : fs::recursive_directory_iterator(folder))
      out.insert(item.path().lexically_relative(folder).generic_string());
    return out;
  }

  // No callback ever named anything but an entry's own path.
  void ExpectOnlyFinalPaths() const {
    for (const testsupport::Call& c : host->calls)
      for (const std::string& a : c.args) EXPECT_EQ(a.find(".tmp"), std::string::npos) << testsupport::ToString(c);
  }

  testsupport::TempDir temp;
  fs::path dest;
  fs::path outside;
  fs::path archive;
  std::unique_ptr<testsupport::TestHost> host;
};

// --- Replacement ------------------------------------------------------------

// An entry that fails in any way leaves the file it was to replace exactly as
// it was. (The old file used to be deleted before the new one was written.)
struct FailedReplacementCase {
  const char* name;
  std::function<void(ArchiveEntry&, testsupport::TestHost&)> spoil;
  bool endMark;
  std::vector<std::int32_t> errors;
};

class FailedReplacement : public SafeOutputTest, public ::testing::WithParamInterface<FailedReplacementCase> {};

TEST_P(FailedReplacement, LeavesTheOldFileAndNoTemporaryFile) {
  const FailedReplacementCase& c = GetParam();
  ASSERT_TRUE(testsupport::WriteBytes(dest / "a.txt", Text("old contents")));
  ArchiveEntry e = File("a.txt", std::string(5000, 'n'));
  c.spoil(e, *host);
  Run({e}, false, c.endMark);
  EXPECT_EQ(host->errors, c.errors);
  EXPECT_EQ(Contents(dest / "a.txt"), "old contents");
  EXPECT_EQ(Tree(dest), std::set<std::string>{"a.txt"});
  EXPECT_TRUE(host->CallsOf({"OnFileWritten"}).empty());
  ExpectOnlyFinalPaths();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedReplacement,
    ::testing::Values(
        FailedReplacementCase{"WrongCrc",
                              [](ArchiveEntry& e, testsupport::TestHost&) {
                                e.crc = static_cast<std::uint16_t>(testsupport::Crc16Arc(e.data) ^ 1);
                              },
                              true,
                              {lzh::ERR_CRC}},
        FailedReplacementCase{"DataRunsOut",
                              [](ArchiveEntry& e, testsupport::TestHost&) {
                                e.originalSize = 9000;
                                e.packedSize = 9000;
                              },
                              false,
                              {lzh::ERR_DATA, lzh::ERR_CRC}},
        FailedReplacementCase{"Stopped",
                              [](ArchiveEntry&, testsupport::TestHost& h) {
                                h.checkBreak = [](int call) { return call >= 2; };
                              },
                              true,
                              {lzh::ERR_CRC}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SafeOutputTest, CompleteFileTakesThePathWithItsTimeAndAttributes) {
  ASSERT_TRUE(testsupport::WriteBytes(dest / "a.txt", Text("old contents")));
  ArchiveEntry e = File("a.txt", "new");
  e.attribute = 0x21;  // read-only
  Run({e});
  EXPECT_TRUE(host->errors.empty());
  EXPECT_EQ(Contents(dest / "a.txt"), "new");
  EXPECT_EQ(Tree(dest), std::set<std::string>{"a.txt"});
  EXPECT_EQ(fs::status(dest / "a.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(host->CallsOf({"OnFileWritten"}).size(), 1u);
  ExpectOnlyFinalPaths();
}

#if !defined(_WIN32)
TEST_F(SafeOutputTest, FullDiskLeavesTheOldFile) {
  ASSERT_TRUE(testsupport::WriteBytes(dest / "a.txt", Text("old contents")));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 4096;
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  host->askOverwrite = [&](const std::string&) {
    setrlimit(RLIMIT_FSIZE, &limited);
    return 'Y';
  };
  ArchiveEntry e = File("a.txt", std::string(100000, 'n'));
  Run({e});
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(host->errors, std::vector<std::int32_t>{lzh::ERR_WRITE});
  EXPECT_EQ(Contents(dest / "a.txt"), "old contents");
  EXPECT_EQ(Tree(dest), std::set<std::string>{"a.txt"});
}

// --- What stands at the path --------------------------------------------------

// Only a regular file or a link gives way to an entry, and a link is
// replaced, never followed. A FIFO used to be opened (blocking for ever
// without a reader; here one waits, so the data would show in it).
TEST_F(SafeOutputTest, OnlyFilesAndLinksGiveWay) {
  ASSERT_EQ(mkfifo((dest / "fifo").c_str(), 0666), 0);
  const int reader = open((dest / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  fs::create_directory(dest / "folder");
  ASSERT_TRUE(testsupport::WriteBytes(outside / "target", Text("outside")));
  fs::create_symlink(outside / "target", dest / "link");
  Run({File("fifo", "into the fifo"), File("folder", "over a folder"), File("link", "over a link")});
  char buffer[64];
  EXPECT_LE(read(reader, buffer, sizeof buffer), 0) << "data went into the FIFO";
  close(reader);
  EXPECT_EQ(host->errors, (std::vector<std::int32_t>{lzh::ERR_CREATE, lzh::ERR_CREATE}));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dest / "fifo")));
  EXPECT_TRUE(fs::is_empty(dest / "folder"));
  EXPECT_EQ(Contents(outside / "target"), "outside");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "link")));
  EXPECT_EQ(Contents(dest / "link"), "over a link");
  EXPECT_EQ(Tree(dest), (std::set<std::string>{"fifo", "folder", "link"}));
}

// Runs `check` as the unprivileged user 65534 (in a child process) when the
// test runs as root, where permissions would not apply; as the test's own
// user otherwise. Its result: empty when all held, else what did not.
std::string AsUnprivileged(const std::function<std::string()>& check) {
  if (geteuid() != 0) return check();
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    std::string result = setgid(65534) == 0 && setuid(65534) == 0 ? check() : "cannot become 65534";
    if (write(channel[1], result.data(), result.size()) < 0) _exit(2);
    _exit(0);
  }
  close(channel[1]);
  std::string result;
  char buffer[256];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += " (child failed)";
  return result;
}

// A folder the user may not write to: its writable file used to be
// truncated and left holding the entry's broken data.
TEST_F(SafeOutputTest, FileInAReadOnlyFolderIsNotOverwritten) {
  const fs::path folder = dest / "ro";
  fs::create_directory(folder);
  ASSERT_TRUE(testsupport::WriteBytes(folder / "a.txt", Text("old contents")));
  fs::permissions(temp.path(), fs::perms::all);
  fs::permissions(dest, fs::perms::all);
  fs::permissions(folder / "a.txt", fs::perms::all);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  ArchiveEntry e = File("ro\\a.txt", std::string(3000, 'n'));
  e.crc = static_cast<std::uint16_t>(testsupport::Crc16Arc(e.data) ^ 1);
  ASSERT_TRUE(testsupport::WriteBytes(archive, testsupport::BuildArchive({e})));
  ASSERT_EQ(host->List(archive).openResult, 1);
  const std::string failed = AsUnprivileged([&] {
    host->ClearRecord();
    host->Extract(archive, false);
    std::string why;
    if (host->errors != std::vector<std::int32_t>{lzh::ERR_CREATE}) why += "errors other than one ERR_CREATE; ";
    if (Contents(folder / "a.txt") != "old contents") why += "old file changed: " + Contents(folder / "a.txt") + "; ";
    return why;
  });
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(failed, "");
  EXPECT_EQ(Tree(folder), std::set<std::string>{"a.txt"});
}

// In a sticky world-writable folder another user's file is not ours to
// replace: it used to receive our data.
TEST_F(SafeOutputTest, AnotherUsersFileInAStickyFolderIsLeft) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the extraction as another user than the file's owner";
  const fs::path folder = dest / "shared";
  fs::create_directory(folder);
  ASSERT_TRUE(testsupport::WriteBytes(folder / "a.txt", Text("root's file")));
  fs::permissions(temp.path(), fs::perms::all);
  fs::permissions(dest, fs::perms::all);
  fs::permissions(folder / "a.txt", fs::perms::all);
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  ASSERT_TRUE(testsupport::WriteBytes(archive, testsupport::BuildArchive({File("shared\\a.txt", "ours")})));
  ASSERT_EQ(host->List(archive).openResult, 1);
  const std::string failed = AsUnprivileged([&] {
    host->ClearRecord();
    host->Extract(archive, false);
    std::string why;
    if (host->errors != std::vector<std::int32_t>{lzh::ERR_CREATE}) why += "errors other than one ERR_CREATE; ";
    if (!host->CallsOf({"OnFileWritten"}).empty()) why += "reported as written; ";
    return why;
  });
  EXPECT_EQ(failed, "");
  EXPECT_EQ(Contents(folder / "a.txt"), "root's file");
  EXPECT_EQ(Tree(folder), std::set<std::string>{"a.txt"});
}

// --- Folders -----------------------------------------------------------------

ArchiveEntry Folder(const std::string& name, std::uint16_t unixMode) {
  ArchiveEntry e;
  e.method = "-lhd-";
  e.name = name;
  e.level = 2;
  e.time = 1'000'000'000;  // 2001-09-09
  e.unixMode = unixMode;
  return e;
}

std::int64_t ModifiedSeconds(const fs::path& p) {
  struct stat info {};
  return lstat(p.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_mtime) : -1;
}

unsigned ModeOf(const fs::path& p) {
  struct stat info {};
  return lstat(p.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0;
}

// A directory entry's mode and time go on the folders this extraction made
// (for the entry, or on the way to an earlier file), never on one that was
// there: an existing ~/.ssh used to go from 0700 to the archive's 0775.
TEST_F(SafeOutputTest, ExistingFoldersKeepTheirModeAndTime) {
  const mode_t mask = umask(022);
  fs::create_directory(dest / ".ssh");
  chmod((dest / ".ssh").c_str(), 0700);
  const std::int64_t before = ModifiedSeconds(dest / ".ssh");
  Run({File("made\\x.txt", "x"), Folder(".ssh", 040775), Folder("made", 040750), Folder("new", 040710)});
  umask(mask);
  EXPECT_TRUE(host->errors.empty());
  EXPECT_EQ(ModeOf(dest / ".ssh"), 0700u);
  EXPECT_EQ(ModifiedSeconds(dest / ".ssh"), before);
  EXPECT_EQ(ModeOf(dest / "made"), 0750u);
  EXPECT_EQ(ModifiedSeconds(dest / "made"), 1'000'000'000);
  EXPECT_EQ(ModeOf(dest / "new"), 0710u);
  EXPECT_EQ(ModifiedSeconds(dest / "new"), 1'000'000'000);
}

// The walk remembers the folders it went through; entries that go down,
// up and sideways in the tree all land where they belong.
TEST_F(SafeOutputTest, EntriesAllOverATreeLandInTheirFolders) {
  std::vector<std::string> names = {"a\\b\\c\\1", "a\\2", "a\\b\\3", "d\\4", "a\\b\\c\\5", "6", "a\\bc\\7",
                                    "a\\b\\c\\d\\8"};
  // And a tree deeper than the walk keeps descriptors for (one every 32
  // folders): down, up past such a folder, and beside it.
  const auto chain = [](int depth, const std::string& last) {
    std::string path;
    for (int i = 0; i < depth; ++i) path += "f\\";
    return path + last;
  };
  for (const auto& [depth, last] : std::vector<std::pair<int, std::string>>{
           {70, "9"}, {35, "10"}, {33, "11"}, {31, "12"}, {64, "13"}, {70, "14"}, {40, "g\\15"}, {32, "16"}, {2, "17"}})
    names.push_back(chain(depth, last));
  std::vector<ArchiveEntry> entries;
  for (const std::string& n : names) {
    entries.push_back(File(n, n));
    entries.back().level = 2;  // names past 255 bytes
  }
  Run(entries);
  EXPECT_TRUE(host->errors.empty());
  for (std::string n : names) {
    const std::string data = n;
    std::replace(n.begin(), n.end(), '\\', '/');
    EXPECT_EQ(Contents(dest / n), data) << n;
  }
}

// A folder swapped for a link to elsewhere after the host checked the path
// (here: while it is asked about the file) is not followed: the file used to
// be written through the link.
TEST_F(SafeOutputTest, FolderSwappedForALinkIsNotFollowed) {
  fs::create_directories(dest / "sub" / "deeper");
  host->createPathCreates = false;  // this host's folders would follow the link
  bool swapped = false;
  host->askOverwrite = [&](const std::string&) {
    if (!swapped) {
      fs::rename(dest / "sub", temp.path() / "moved");
      fs::create_symlink(outside, dest / "sub");
      swapped = true;
    }
    return 'Y';
  };
  Run({File("sub\\deeper\\f.txt", "data"), File("sub\\g.txt", "data")});
  EXPECT_EQ(host->errors, (std::vector<std::int32_t>{lzh::ERR_CREATE, lzh::ERR_CREATE}));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(Tree(temp.path() / "moved"), std::set<std::string>{"deeper"});
}
#endif

}  // namespace
