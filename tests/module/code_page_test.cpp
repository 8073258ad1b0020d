// Entry names in a double-byte ANSI code page (Japanese, 932), through the
// built module: a Shift-JIS character whose second byte is 0x5C (ソ, 表, 能,
// 十) is never taken for a separator, neither when the listing trims a
// directory's final backslash nor when the destination path is made, and
// every name reaches the file system as the right UTF-8 name.
//
// The POSIX build is given the pair by LZH_CODEPAGE; the Windows build
// follows the system's code pages, so there these tests run only in a
// process whose ANSI code page is 932 (the Windows run starts this program a
// second time under Wine with LC_ALL=ja_JP.UTF-8).
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "platform.h"
#include "portable_env.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ArchiveEntry;

class ShiftJisNames : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    if (GetACP() != 932) GTEST_SKIP() << "ANSI code page " << GetACP() << ", not 932 (run under LC_ALL=ja_JP.UTF-8)";
#else
    testsupport::SetEnv("LZH_CODEPAGE", "932");
    lzh::os::SelectCodePages();  // the test host's own CreatePath walks names as the module does
#endif
    host = std::make_unique<testsupport::TestHost>();
  }
  void TearDown() override {
#if !defined(_WIN32)
    testsupport::UnsetEnv("LZH_CODEPAGE");
    lzh::os::SelectCodePages();
#endif
  }

  std::set<std::string> Tree(const fs::path& root) const {
    std::set<std::string> out;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      const std::u8string rel = item.path().lexically_relative(root).generic_u8string();
      out.insert(std::string(rel.begin(), rel.end()));
    }
    return out;
  }

  testsupport::TempDir temp;
  std::unique_ptr<testsupport::TestHost> host;
};

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST_F(ShiftJisNames, TrailBytes5CStayInsideTheirCharacters) {
  struct Case {
    int level;
    bool directory;
    std::string directoryHeader;  // level 2: type-0x02 data, 0xFF separators
    std::string name;             // as stored
    std::string listed;           // as the listing gives it
    std::vector<std::string> tree;  // what lands below the destination, UTF-8
  };
  const Case cases[] = {
      // ソフト.txt, 表示.txt, 能\十.txt
      {0, false, "", "\x83\x5C\x83\x74\x83\x67.txt", "\x83\x5C\x83\x74\x83\x67.txt", {"ソフト.txt"}},
      {1, false, "", "\x95\x5C\x8E\xA6.txt", "\x95\x5C\x8E\xA6.txt", {"表示.txt"}},
      {2, false, "\x94\x5C\xFF", "\x8F\x5C.txt", "\x94\x5C\\\x8F\x5C.txt", {"能", "能/十.txt"}},
      {1, false, "", "\x83\x5C\\\x95\x5C.txt", "\x83\x5C\\\x95\x5C.txt", {"ソ", "ソ/表.txt"}},
      // A directory header without its final separator (Amiga LhA): 表's
      // 0x5C is none, so one is put in before the file name.
      {2, false, "\x95\x5C", "f.txt", "\x95\x5C\\f.txt", {"表", "表/f.txt"}},
      // Directories: ソ\ (the real separator is trimmed), 表 (its last byte
      // 0x5C is no separator and stays), 十\能\ at level 2.
      {0, true, "", "\x83\x5C\\", "\x83\x5C", {"ソ"}},
      {1, true, "", "\x95\x5C", "\x95\x5C", {"表"}},
      {2, true, "\x8F\x5C\xFF\x94\x5C\xFF", "", "\x8F\x5C\\\x94\x5C", {"十", "十/能"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    ArchiveEntry e;
    e.level = c.level;
    e.name = c.name;
    e.directory = c.directoryHeader;
    if (c.directory) {
      e.method = "-lhd-";
      e.attribute = 0x10;
    } else {
      e.data = Bytes("content " + std::to_string(n));
    }
    // A stored file first, so that the signature scan finds an archive that
    // holds only a directory.
    ArchiveEntry lead;
    lead.name = "lead.txt";
    const fs::path archive = temp.path() / ("a" + std::to_string(n) + ".lzh");
    const fs::path dest = temp.path() / ("d" + std::to_string(n));
    fs::create_directories(dest);
    ASSERT_TRUE(testsupport::WriteBytes(archive, testsupport::BuildArchive({lead, e})));

    const testsupport::Listing listing = host->List(archive);
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.entries[1].path, c.listed);

    host->ClearRecord();
    host->destination = dest;
    host->Extract(archive, false);
    EXPECT_TRUE(host->errors.empty());
    std::set<std::string> expected(c.tree.begin(), c.tree.end());
    expected.insert("lead.txt");
    EXPECT_EQ(Tree(dest), expected);
    if (!c.directory) {
      const std::string& file = c.tree.back();
      const auto content = testsupport::ReadFile(dest / fs::path(std::u8string(file.begin(), file.end())));
      ASSERT_TRUE(content.has_value());
      EXPECT_EQ(*content, e.data);
    }
    ++n;
  }
}

}  // namespace
