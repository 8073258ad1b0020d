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
