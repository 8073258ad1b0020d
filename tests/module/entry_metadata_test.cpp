// What extraction sets besides the data, through the built module: Unix
// permissions from the headers (POSIX build), folders' times once their
// contents are written, and what a directory entry may touch.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "host_interface.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ArchiveEntry;

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

ArchiveEntry File(const std::string& name, int level = 1) {
  ArchiveEntry e;
  e.name = name;
  e.level = level;
  e.data = Bytes("data of " + name);
  return e;
}

ArchiveEntry Directory(const std::string& name, int level = 1) {
  ArchiveEntry e;
  e.name = name;
  e.level = level;
  e.method = "-lhd-";
  e.attribute = 0x10;
  return e;
}

class EntryMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    dest = temp.path() / "dest";
    fs::create_directories(dest);
    archive = temp.path() / "archive.lzh";
  }

  // A stored file leads, so that the signature scan finds any archive.
  void Extract(std::vector<ArchiveEntry> entries) {
    entries.insert(entries.begin(), File("lead.txt"));
    ASSERT_TRUE(testsupport::WriteBytes(archive, testsupport::BuildArchive(entries)));
    ASSERT_EQ(host.List(archive).openResult, 1);
    host.ClearRecord();
    host.destination = dest;
    host.Extract(archive, false);
  }

  testsupport::TempDir temp;
  testsupport::TestHost host;
  fs::path dest;
  fs::path archive;
};

// Level-2 times are UTC, so the folder's time is known whatever the zone.
TEST_F(EntryMetadata, FolderTimesAreSetAfterTheirContentsDeepestFirst) {
  ArchiveEntry a = Directory("a\\", 2);
  a.time = 1'500'000'000;
  ArchiveEntry b = Directory("a\\b\\", 2);
  b.time = 1'400'000'000;
  Extract({a, b, File("a\\b\\f.txt"), File("a\\g.txt"), File("a\\b\\c\\h.txt")});
  EXPECT_TRUE(host.errors.empty());
  const auto unixTime = [&](const fs::path& p) {
    const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(p));
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
  };
  EXPECT_EQ(unixTime(dest / "a"), 1'500'000'000);
  EXPECT_EQ(unixTime(dest / "a" / "b"), 1'400'000'000);
  EXPECT_TRUE(fs::exists(dest / "a" / "b" / "c" / "h.txt"));
}

// A file standing where a directory entry points is neither changed nor
// replaced; the entry fails.
TEST_F(EntryMetadata, DirectoryEntryLeavesAFileInItsPlaceAlone) {
  ArchiveEntry ro = Directory("x\\");
  ro.attribute = 0x11;  // read-only folder
  fs::path x = dest / "x";
  ASSERT_TRUE(testsupport::WriteBytes(x, Bytes("keep")));
  const auto before = fs::status(x).permissions();
  Extract({ro});
  EXPECT_EQ(host.errors, std::vector<std::int32_t>{lzh::ERR_CREATE});
  EXPECT_TRUE(fs::is_regular_file(x));
  EXPECT_EQ(fs::status(x).permissions(), before);
  EXPECT_EQ(testsupport::ReadFile(x), Bytes("keep"));
}

// The extracted file takes the header's most exact time, whole seconds and
// their fraction, before 1980 and after 2107 too (file systems hold 1901
// to 2446 at least).
TEST_F(EntryMetadata, FilesTakeTheExactTimeOfTheirHeader) {
  using testsupport::LittleEndian;
  const auto fileTimes = testsupport::FileTimesHeader;
  constexpr std::int64_t UnixEpochSeconds = 11'644'473'600;
  struct Case {
    const char* name;
    testsupport::ExtendedHeader extra;
    std::int64_t unixSeconds;
    std::int64_t nanoseconds;
  };
  std::vector<Case> cases = {
      {"unix.txt", {0x54, LittleEndian(1'700'000'001, 4)}, 1'700'000'001, 0},
      {"1975.txt", fileTimes(static_cast<std::uint64_t>(UnixEpochSeconds + 157'766'400) * 10'000'000), 157'766'400, 0},
      {"2100.txt", fileTimes(static_cast<std::uint64_t>(UnixEpochSeconds + 4'102'444'800) * 10'000'000), 4'102'444'800, 0},
  };
#if !defined(_WIN32)
  // The Windows build is tested under Wine, which keeps whole seconds of 1970
  // to 2106 only (Windows and Linux keep these too).
  cases.push_back({"1950.txt", fileTimes(static_cast<std::uint64_t>(UnixEpochSeconds - 631'152'000) * 10'000'000 + 1234),
                   -631'152'000, 123'400});
  cases.push_back({"2200.txt", fileTimes(static_cast<std::uint64_t>(UnixEpochSeconds + 7'258'118'400) * 10'000'000),
                   7'258'118'400, 0});
#endif

  std::vector<ArchiveEntry> entries;
  for (const Case& c : cases) {
    ArchiveEntry e = File(c.name);
    e.extra = {c.extra};
    entries.push_back(e);
  }
  Extract(entries);
  EXPECT_TRUE(host.errors.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(dest / c.name));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    EXPECT_EQ(ns, c.unixSeconds * 1'000'000'000 + c.nanoseconds);
  }
}

// Nothing is made for a symbolic link, and the entry is reported with its
// path: LHa for UNIX's "link|target" directory entries, and an entry whose
// mode says link but that lost its target.
TEST_F(EntryMetadata, LinksAreNotMade) {
  ArchiveEntry named = Directory("d\\link|target", 2);
  named.osId = 'U';
  named.unixMode = 0120777;
  ArchiveEntry lost = File("lost");
  lost.unixMode = 0120777;
  Extract({named, lost});
  EXPECT_EQ(host.errors, (std::vector<std::int32_t>{lzh::ERR_CREATE, lzh::ERR_CREATE}));
  std::vector<std::string> paths;
  for (const testsupport::Call& c : host.CallsOf({"ReportError"})) paths.push_back(c.args[1]);
  EXPECT_EQ(paths, (std::vector<std::string>{"d\\link", "lost"}));
  EXPECT_FALSE(fs::exists(dest / "d"));
  EXPECT_FALSE(fs::exists(dest / "lost"));
  EXPECT_TRUE(host.CallsOf({"PrepareDestName"}).size() == 1);  // the leading file's only

  host.ClearRecord();
  host.Extract(archive, true);
  EXPECT_TRUE(host.errors.empty()) << "testing has nothing to make";
}

#if !defined(_WIN32)
mode_t ModeOf(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(stat(p.c_str(), &info), 0) << p;
  return info.st_mode & 07777;
}

class UnixModes : public EntryMetadata {
 protected:
  void SetUp() override {
    EntryMetadata::SetUp();
    saved = umask(022);
  }
  void TearDown() override {
    // Folders may have been left without write permission.
    for (const auto& item : fs::recursive_directory_iterator(dest))
      if (item.is_directory()) fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add);
    umask(saved);
  }
  mode_t saved = 0;
};

// The mode's permission bits less the umask, never setuid/setgid/sticky;
// a folder gets its mode after the files that go into it, so a read-only
// folder still takes them (the file's presence shows it for a normal user;
// the modes are checked whoever runs the test).
TEST_F(UnixModes, PermissionBitsFromEveryHeaderLevel) {
  struct Case {
    bool directory;
    std::uint16_t stored;
    mode_t umaskValue;
    mode_t expected;
  };
  const Case cases[] = {
      {false, 0100755, 022, 0755}, {false, 0100600, 022, 0600}, {false, 0100444, 022, 0444},
      {false, 0104755, 022, 0755}, {false, 0106777, 022, 0755}, {false, 0100755, 077, 0700},
      {true, 040755, 022, 0755},   {true, 040700, 022, 0700},   {true, 041777, 022, 0755},
      {true, 040555, 022, 0555},   {true, 042750, 027, 0750},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (int level = 0; level <= 2; ++level) {
      const std::string name = "e" + std::to_string(n++);
      SCOPED_TRACE(name + " level " + std::to_string(level) + " mode " + std::to_string(c.stored));
      umask(c.umaskValue);
      ArchiveEntry e = c.directory ? Directory(name + "\\", level) : File(name, level);
      e.unixMode = c.stored;
      std::vector<ArchiveEntry> entries{e};
      if (c.directory) entries.push_back(File(name + "\\inside.txt"));
      Extract(entries);
      EXPECT_TRUE(host.errors.empty());
      EXPECT_EQ(ModeOf(dest / name), c.expected);
      if (c.directory) {
        EXPECT_TRUE(fs::exists(dest / name / "inside.txt"));
      }
    }
  }
  umask(022);
  Extract({File("plain.txt")});  // no mode: 0666 less the umask, as before
  EXPECT_EQ(ModeOf(dest / "plain.txt"), 0644u);
}

// LHa for OS-9/68k's 0x50 holds OS-9 permissions: owner read, write,
// execute (0x01, 0x02, 0x04), public read, write, execute (0x08, 0x10,
// 0x20); the public ones are the group's and everyone else's.
TEST_F(UnixModes, Os9PermissionsBecomeAUnixMode) {
  umask(0);
  struct Case {
    std::uint16_t stored;
    mode_t expected;
  };
  const Case cases[] = {{0x27, 0711}, {0x0B, 0644}, {0x3F, 0777}, {0x03, 0600}};
  int n = 0;
  for (const Case& c : cases) {
    for (int level = 1; level <= 2; ++level) {
      const std::string name = "k" + std::to_string(n++);
      SCOPED_TRACE(name);
      ArchiveEntry e = File(name, level);
      e.osId = 'K';
      e.unixMode = c.stored;
      Extract({e});
      EXPECT_TRUE(host.errors.empty());
      EXPECT_EQ(ModeOf(dest / name), c.expected);
    }
  }
  ArchiveEntry unix = File("u", 2);
  unix.osId = 'U';
  unix.unixMode = 0x27;  // from other writers 0x50 is a Unix mode
  Extract({unix});
  EXPECT_EQ(ModeOf(dest / "u"), 0047u);
  umask(022);
}

// Windows ignores the read-only attribute on folders; so does the POSIX
// build, and a folder that already exists keeps its permissions.
TEST_F(UnixModes, ReadOnlyAttributeLeavesFoldersWritable) {
  ArchiveEntry ro = Directory("ro\\");
  ro.attribute = 0x11;
  fs::create_directories(dest / "old");
  ArchiveEntry old = Directory("old\\");
  old.attribute = 0x11;
  Extract({ro, File("ro\\f.txt"), old});
  EXPECT_TRUE(host.errors.empty());
  EXPECT_EQ(ModeOf(dest / "ro"), 0755u);
  EXPECT_EQ(ModeOf(dest / "old"), 0755u);
  EXPECT_TRUE(fs::exists(dest / "ro" / "f.txt"));
}
#endif

}  // namespace
