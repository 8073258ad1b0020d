// The pieces of lzhost whose cases are too many to reach through archives:
// destination paths, links on the way, entry patterns, code-page and
// terminal-safe text, the UTC MS-DOS time of UnixTimeToDos, and the command
// line grammar.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "code_page.h"
#include "command_line.h"
#include "destination.h"
#include "pattern.h"
#include "text.h"
#include "times.h"

namespace fs = std::filesystem;
using lzhost::PathVerdict;

namespace {

// Calls the lzhost helpers directly, mostly from tables that pair an input with the result it must
// give, so a new case is usually one more row. The loops name the failing input, either in the
// failure message or through SCOPED_TRACE, because a row has no name of its own. The link tests
// differ: their fixture first builds a real folder tree with symbolic links, and one of them also
// carries a string of known folders from row to row, so the order of its rows matters. In this
// first table a refused entry is judged by its verdict alone, and its third column is not
// compared.
struct PathCase {
  const char* entry;
  PathVerdict verdict;
  const char* relative;  // when Ok
};

TEST(DestinationPath, EveryEntryLandsInsideOrIsRefused) {
  // A ".." may cancel a component before it but may not climb past the start: "a\\..\\b" leaves
  // "b", while in "a/../../evil.txt" the second ".." has nothing left to cancel. "a/.." cancels
  // down to nothing, which is Empty and not LeavesFolder. Control characters become one underscore
  // per character, so the two bytes C2 9B give a single "_".
  const PathCase cases[] = {
      {"docs/a.txt", PathVerdict::Ok, "docs/a.txt"},
      {"docs\\a.txt", PathVerdict::Ok, "docs/a.txt"},
      {"/etc/passwd", PathVerdict::Ok, "etc/passwd"},
      {"\\\\server\\share\\x", PathVerdict::Ok, "server/share/x"},
      {"C:\\Windows\\x.dll", PathVerdict::Ok, "Windows/x.dll"},
      {"c:x.txt", PathVerdict::Ok, "x.txt"},
      {"./a/./b", PathVerdict::Ok, "a/b"},
      {"a\\..\\b", PathVerdict::Ok, "b"},
      {"a//b\\\\c", PathVerdict::Ok, "a/b/c"},
      {"..\\evil.txt", PathVerdict::LeavesFolder, ""},
      {"a/../../evil.txt", PathVerdict::LeavesFolder, ""},
      {"/../evil.txt", PathVerdict::LeavesFolder, ""},
      {"...\\x", PathVerdict::UnsafeName, ""},
      {".. \\x", PathVerdict::UnsafeName, ""},
      {"/", PathVerdict::Empty, ""},
      {".", PathVerdict::Empty, ""},
      {"a/..", PathVerdict::Empty, ""},
      {"", PathVerdict::Empty, ""},
      {"tmp/\x1b]2;title\x07\n", PathVerdict::Ok, "tmp/_]2;title__"},
      {"caf\xc3\xa9.txt", PathVerdict::Ok, "caf\xc3\xa9.txt"},
      {"c1\xc2\x9b" "x", PathVerdict::Ok, "c1_x"},
  };
  for (const PathCase& c : cases) {
    std::string relative;
    EXPECT_EQ(lzhost::MakeRelativePath(c.entry, relative), c.verdict) << c.entry;
    if (c.verdict == PathVerdict::Ok) {
      EXPECT_EQ(relative, c.relative) << c.entry;
      // What the host hands on is clean already.
      std::string again;
      // A second pass must change nothing: "C:\\Windows\\x.dll" becomes "Windows/x.dll", which has
      // to come back as it is. A rule that uncovered a new prefix or ".." while removing another
      // would show up here.
      EXPECT_EQ(lzhost::MakeRelativePath(relative, again), PathVerdict::Ok);
      EXPECT_EQ(again, relative);
    }
  }
}

TEST(DestinationPath, WindowsOnlyCharactersAndDeviceNames) {
  std::string relative;
  // One name holds a colon, a pipe, a question mark and a trailing dot and space, so a single call
  // covers both the replaced characters and the trimmed end.
  ASSERT_EQ(lzhost::MakeRelativePath("x/a:b|c?.txt. ", relative), PathVerdict::Ok);
#if defined(_WIN32)
  // The three characters each become an underscore, and the ". " at the end is dropped.
  EXPECT_EQ(relative, "x/a_b_c_.txt");
  ASSERT_EQ(lzhost::MakeRelativePath("dir/CON.txt", relative), PathVerdict::Ok);
  // The device name is recognised by the part before the extension, and a leading underscore keeps
  // the rest readable.
  EXPECT_EQ(relative, "dir/_CON.txt");
  ASSERT_EQ(lzhost::MakeRelativePath("lpt1", relative), PathVerdict::Ok);
  // Lower case and a name without an extension or folder count as a device too.
  EXPECT_EQ(relative, "_lpt1");
#else
  // Elsewhere these are ordinary file name characters, so the name must come through unchanged,
  // down to the trailing dot and space.
  EXPECT_EQ(relative, "x/a:b|c?.txt. ");
  ASSERT_EQ(lzhost::MakeRelativePath("dir/CON.txt", relative), PathVerdict::Ok);
  EXPECT_EQ(relative, "dir/CON.txt");
#endif
}

#if !defined(_WIN32)
// Gives each test a fresh tree: `out` is the destination root, and its sibling `outside` stands
// for what extraction must not reach. The links in the root lead to one or the other.
class LinkCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so the two tests of this fixture do not share a tree
    // even when they run at the same time.
    base_ = fs::temp_directory_path() / ("lzhost_links_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an interrupted run must go first, since creating a link that already exists
    // throws.
    fs::remove_all(base_);
    fs::create_directories(base_ / "out" / "real");
    fs::create_directories(base_ / "outside");
    std::ofstream(base_ / "outside" / "victim.txt") << "victim";
    // canonical() needs an existing folder, so this comes after the create calls. It resolves
    // links in the temporary path itself, so that what the checks meet below the root are the
    // links made here.
    root_ = fs::canonical(base_ / "out");
    fs::create_directory_symlink(base_ / "outside", root_ / "away");
    fs::create_directory_symlink(root_ / "real", root_ / "inner");
    fs::create_symlink(base_ / "outside" / "victim.txt", root_ / "victim.txt");
    // The target does not exist, which creating a symbolic link allows.
    fs::create_symlink(base_ / "outside" / "new.txt", root_ / "dangling.txt");
    // A relative target is resolved from the link's own folder: out/real, back to out, back to the
    // base folder, then outside. It starts with a folder inside the root, so its first component
    // alone does not show where it ends.
    fs::create_symlink("real/../../outside", root_ / "sneaky");
  }
  // remove_all deletes a symbolic link itself and does not follow it.
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_, root_;
};

TEST_F(LinkCheck, LinksLeadingOutsideAreRefusedWherever) {
  const std::pair<const char*, PathVerdict> cases[] = {
      {"plain/new.txt", PathVerdict::Ok},
      {"real/x.txt", PathVerdict::Ok},
      {"inner/x.txt", PathVerdict::Ok},        // a link that stays inside
      {"away/passwd", PathVerdict::ThroughLink},
      {"away", PathVerdict::ThroughLink},
      {"victim.txt", PathVerdict::ThroughLink},    // the file itself is a link out
      {"dangling.txt", PathVerdict::ThroughLink},  // would create outside/new.txt
      {"sneaky/x.txt", PathVerdict::ThroughLink},  // relative target via ..
  };
  for (const auto& [relative, verdict] : cases)
    EXPECT_EQ(lzhost::CheckExistingLinks(root_, relative), verdict) << relative;
}

// The entries of one run skip the folders an earlier one found plain, but
// nothing beside or below them: a link there is still found.
TEST_F(LinkCheck, FoldersFoundPlainAreNotLookedAtAgain) {
  // Two links out are placed at different depths: one beside the folder b, one inside c. The first
  // row walks down to c, and the later rows then meet these links with that path already known.
  fs::create_directories(root_ / "real" / "a" / "b" / "c");
  fs::create_directory_symlink(base_ / "outside", root_ / "real" / "a" / "out");
  fs::create_directory_symlink(base_ / "outside", root_ / "real" / "a" / "b" / "c" / "out");
  const std::pair<const char*, PathVerdict> cases[] = {
      {"real/a/b/c/x.txt", PathVerdict::Ok},
      {"real/a/b/c/out/x.txt", PathVerdict::ThroughLink},  // below the folder known
      {"real/a/out/x.txt", PathVerdict::ThroughLink},      // beside one above it
      {"real/a/y.txt", PathVerdict::Ok},
      {"away/x.txt", PathVerdict::ThroughLink},
      {"real/a/b/c/out/x.txt", PathVerdict::ThroughLink},
  };
  // Declared outside the loop on purpose: it carries what one call found to the next, as in a run
  // over many entries.
  std::string known;
  for (const auto& [relative, verdict] : cases) {
    // The call with the memory and the one without it must agree on each row, so remembering
    // folders may save work but not change a verdict. The last row repeats an earlier refusal
    // after other paths have been checked.
    EXPECT_EQ(lzhost::CheckExistingLinks(root_, relative, known), verdict) << relative;
    EXPECT_EQ(lzhost::CheckExistingLinks(root_, relative), verdict) << relative;
  }
  // Without this the test would also pass if nothing were ever remembered.
  EXPECT_FALSE(known.empty());
}
#endif

TEST(Patterns, SelectWholePathsFoldersAndLastComponents) {
  struct Case {
    const char* pattern;
    const char* entry;
    bool selected;
  };
  const Case cases[] = {
      {"a.txt", "a.txt", true},
      {"A.TXT", "a.txt", true},
      {"*.txt", "a.txt", true},
      {"*.txt", "docs/sub/d.txt", true},  // last component
      {"docs", "docs/c.txt", true},       // a folder selects its contents
      {"docs/", "docs/c.txt", true},
      {"docs/*.txt", "docs/c.txt", true},
      {"docs/*.txt", "docs/sub/d.txt", false},  // '*' does not cross '/'
      {"docs/*", "docs/sub/d.txt", true},       // ...but docs/sub is a folder it matches
      {"doc", "docs/c.txt", false},
      {"?.dat", "b.dat", true},
      {"?.dat", "bb.dat", false},
      {"file[12].txt", "file2.txt", true},
      {"file[!12].txt", "file2.txt", false},
      {"file[a-c].txt", "fileB.txt", true},
      {"[x", "[x", true},  // an unclosed set is literal
      {"caf*", "caf\xc3\xa9.txt", true},
      {"caf?.txt", "caf\xc3\xa9.txt", true},  // '?' is one character, not one byte
      {"/docs/c.txt", "docs/c.txt", true},
      {"*", "docs/c.txt", true},
      {"", "a.txt", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lzhost::PatternSelects(c.pattern, c.entry), c.selected) << c.pattern << " / " << c.entry;
}

#if !defined(_WIN32)
TEST(Text, CodePage1252RoundTrip) {
  // Every defined byte comes back; the five undefined ones are C1 controls.
  for (int b = 1; b < 256; ++b) {
    // The loop starts at 1, so the zero byte is not covered. The counter is an int because an
    // 8-bit one could never reach 256.
    const std::string ansi(1, static_cast<char>(b));
    const std::string utf8 = lzhost::AnsiToUtf8(ansi);
    std::string back;
    EXPECT_TRUE(lzhost::Utf8ToAnsi(utf8, back)) << b;
    EXPECT_EQ(back, ansi) << b;
  }
  // One byte grows to two or three: E9 is U+00E9, 80 is the euro sign U+20AC, and 9F is U+0178.
  EXPECT_EQ(lzhost::AnsiToUtf8("caf\xe9 \x80 \x9f"), "caf\xc3\xa9 \xe2\x82\xac \xc5\xb8");
  std::string ansi;
  // A failed conversion still fills its output, with one "?" for the character and not one for
  // each of its three bytes.
  EXPECT_FALSE(lzhost::Utf8ToAnsi("\xe4\xb8\xad", ansi));  // U+4E2D has no 1252 byte
  EXPECT_EQ(ansi, "?");
}
#endif

TEST(Text, PrintableLeavesNothingForTheTerminalToAct) {
  EXPECT_EQ(lzhost::Printable("tmp/\x1b]2;evil\x07\n"), "tmp/\\x1b]2;evil\\x07\\x0a");
  // The literal is split because a hex escape takes in as many hex digits as follow, so "31" would
  // become part of it. The same holds for the "b" in the next check.
  EXPECT_EQ(lzhost::Printable("\xc2\x9b" "31m"), "\\x9b31m");       // C1 CSI
  EXPECT_EQ(lzhost::Printable("a\xe2\x80\xae" "b"), "a\\u{202e}b");  // right-to-left override
  // FF is not valid UTF-8 and 7F is the DEL control; both are shown as their byte value.
  EXPECT_EQ(lzhost::Printable("\xff\x7f"), "\\xff\\x7f");
  EXPECT_EQ(lzhost::Printable("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(lzhost::JsonString("a\"\\\x1b\xc2\x85"), "\"a\\\"\\\\\\u001b\\u0085\"");
}

TEST(Text, Utf16ConversionsKeepSurrogatePairs) {
  std::u16string wide;
  // U+1F600 lies above U+FFFF: four bytes in UTF-8 but a pair of units in UTF-16, so `wide` holds
  // four units for three characters.
  EXPECT_TRUE(lzhost::Utf8ToUtf16("\xf0\x9f\x98\x80-\xc3\xa9", wide));
  EXPECT_EQ(wide, u"\U0001F600-\u00e9");
  std::string utf8;
  EXPECT_TRUE(lzhost::Utf16ToUtf8(wide, utf8));
  EXPECT_EQ(utf8, "\xf0\x9f\x98\x80-\xc3\xa9");
  EXPECT_FALSE(lzhost::Utf8ToUtf16("\xc3", wide));
  EXPECT_FALSE(lzhost::Utf16ToUtf8(std::u16string(1, char16_t{0xD800}), utf8));
}

// The names --codepage and LZH_CODEPAGE take: the pair the module emulates
// and the page lzhost reads the names in, or none.
TEST(CodePages, CommonNamesAndPairs) {
  struct Row {
    const char* given;
    const char* name;  // nullptr: refused
    unsigned oem, ansi, names;
  };
  constexpr unsigned U = lzhost::Utf8CodePage;
  // An OEM page such as 850 brings 1252 as its ANSI partner, while a lone ANSI page such as 1250
  // changes only the page for names and leaves the pair at UTF-8. With a slash both halves are
  // given; 932 is accepted there only with itself. Spelling is loose about case and the "cp",
  // "ibm" or "windows-" prefix, but a prefix without a number is refused.
  const Row rows[] = {
      {"932", "932", 932, 932, 932},          {"SJIS", "932", 932, 932, 932},
      {"shift_jis", "932", 932, 932, 932},    {"Windows-31J", "932", 932, 932, 932},
      {"cp932", "932", 932, 932, 932},        {"ibm850", "850", 850, 1252, 1252},
      {"CP437", "437", 437, 1252, 1252},      {"UTF8", "utf-8", U, U, U},
      {"65001", "utf-8", U, U, U},            {"euc-jp", "euc-jp", U, U, lzhost::EucJpCodePage},
      {"eucJP", "euc-jp", U, U, lzhost::EucJpCodePage}, {"windows-1252", "1252", U, U, 1252},
      {"cp1250", "1250", U, U, 1250},         {"850/1250", "850/1250", 850, 1250, 1250},
      {"932/932", "932/932", 932, 932, 932},  {"850/932", nullptr, 0, 0, 0},
      {"932/1252", nullptr, 0, 0, 0},         {"1259", nullptr, 0, 0, 0},
      {"cp", nullptr, 0, 0, 0},               {"windows-", nullptr, 0, 0, 0},
      {"klingon", nullptr, 0, 0, 0},          {"", nullptr, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.given);
    const auto page = lzhost::CodePageNamed(r.given);
    // ASSERT and not EXPECT: a row that should have a page but got none must stop before the
    // optional is dereferenced below.
    ASSERT_EQ(page.has_value(), r.name != nullptr);
    if (!page) continue;
    EXPECT_EQ(*page, (lzhost::CodePage{r.name, r.oem, r.ansi, r.names}));
  }
}

TEST(Times, UnixTimeToDosIsUtcAndClamped) {
  // 2024-05-06 07:08:10 UTC
  EXPECT_EQ(lzhost::UnixToDosUtc(1714979290u), (44u << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5) | 5u);
  // Odd seconds round down.
  EXPECT_EQ(lzhost::UnixToDosUtc(1714979291u), lzhost::UnixToDosUtc(1714979290u));
  // Before 1980 and after 2107.
  EXPECT_EQ(lzhost::UnixToDosUtc(0u), (1u << 21) | (1u << 16));
  // The shift drops month, day and time and leaves the year counted from 1980: 2106 - 1980 = 126.
  EXPECT_EQ(lzhost::UnixToDosUtc(4294967295u) >> 25, 126u);  // 2106-02-07 still fits
  // A FILETIME counts 100 ns steps from 1601. Divided by 10,000,000 this is 13359452890 seconds,
  // and less the 11644473600 seconds up to 1970 it is 1714979290, the same moment as in the first
  // check.
  EXPECT_EQ(lzhost::UtcIsoText(lzhost::FileTimeToUnix(133594528900000000ull)), "2024-05-06T07:08:10Z");
}

}  // namespace

namespace {

// --- Command line -------------------------------------------------------------

struct RunCase {
  std::vector<std::string> words;
  const char* command;
  const char* archive;
  std::vector<std::string> patterns;
  const char* output;
  const char* module;
  // The rows set these by position, so the order here must match the five values at the end of
  // each row.
  bool quiet, json, yes, no, keepBroken;
};

TEST(CommandLine, WhatEachFormOfAWordSets) {
  using V = std::vector<std::string>;
  // Long command names come back as their single letter, and without options the output is "." and
  // the module is empty. In "-yqoout" y and q are flags and o takes the rest, "out", as its value.
  // In "-o -y" the second word is the value, so `yes` stays false. When an option is given twice
  // the later value holds: "--out o" and then "-o p" gives "p".
  const RunCase cases[] = {
      {{"l", "a.lzh"}, "l", "a.lzh", {}, ".", "", false, false, false, false, false},
      {{"list", "--json", "a.lzh", "-q"}, "l", "a.lzh", {}, ".", "", true, true, false, false, false},
      {{"--module", "m.so", "test", "a.lzh", "*.txt", "docs"}, "t", "a.lzh", V{"*.txt", "docs"}, ".", "m.so",
       false, false, false, false, false},
      // Bundled flags, the three forms of a value, a value that looks like an option, shortened names.
      {{"x", "-yqoout", "a.lzh"}, "x", "a.lzh", {}, "out", "", true, false, true, false, false},
      {{"extract", "a.lzh", "--output=o", "--module=m", "--keep-broken"}, "x", "a.lzh", {}, "o", "m", false, false,
       false, false, true},
      {{"x", "-o", "-y", "a.lzh"}, "x", "a.lzh", {}, "-y", "", false, false, false, false, false},
      {{"x", "--out", "o", "--keep", "a.lzh", "-o", "p"}, "x", "a.lzh", {}, "p", "", false, false, false, false,
       true},
      // Words keep their order around options; after "--" every word is plain; "-" is a word.
      {{"t", "a.lzh", "-q", "b", "c"}, "t", "a.lzh", V{"b", "c"}, ".", "", true, false, false, false, false},
      {{"t", "--", "-y", "-q", "--help"}, "t", "-y", V{"-q", "--help"}, ".", "", false, false, false, false, false},
      {{"-q", "--", "x", "-", "-n"}, "x", "-", V{"-n"}, ".", "", true, false, false, false, false},
      {{"p", "-", "*.txt", "-q"}, "p", "-", V{"*.txt"}, ".", "", true, false, false, false, false},
      {{"t", "a.lzh", "[docs,*.txt,]", "[]", "l"}, "t", "a.lzh", V{"[docs,*.txt,]", "[]", "l"}, ".", "", false,
       false, false, false, false},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const lzhost::CommandLine line = lzhost::ParseCommandLine(c.words);
    // The arguments mean something only after a successful parse, so a refusal ends the test here
    // and prints the parser's own message.
    ASSERT_TRUE(line.run) << line.toStderr;
    const lzhost::Arguments& a = line.arguments;
    EXPECT_EQ(a.command, c.command);
    EXPECT_EQ(a.archive, c.archive);
    EXPECT_EQ(a.patterns, c.patterns);
    EXPECT_EQ(a.output, c.output);
    EXPECT_EQ(a.module, c.module);
    EXPECT_EQ(std::vector<bool>({a.quiet, a.json, a.yes, a.no, a.keepBroken}),
              std::vector<bool>({c.quiet, c.json, c.yes, c.no, c.keepBroken}));
  }
}

TEST(CommandLine, UsageErrorsNameTheWord) {
  // Some errors outrank a request for help: an unknown option before "--help", and an option whose
  // value is missing even after it. The message names the option alone, so "--bogus=1" is reported
  // as '--bogus' and "-yz" as '-z'. Commands are case-sensitive, and a word with control
  // characters is quoted in escaped form.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "no command given"},
      {{"-q"}, "no command given"},
      {{"z", "a.lzh"}, "unknown command 'z'"},
      {{"LIST", "a.lzh"}, "unknown command 'LIST'; did you mean 'list'?"},
      {{"\x1b[2J", "a.lzh"}, "unknown command '\\x1b[2J'"},
      {{"x"}, "no archive given"},
      {{"l", "a.lzh", "b"}, "unexpected word 'b': l takes no patterns"},
      {{"l", "a.lzh", "--bogus"}, "unknown option '--bogus'"},
      {{"l", "a.lzh", "--bogus=1", "--help"}, "unknown option '--bogus'"},
      {{"x", "a.lzh", "-yz"}, "unknown option '-z'"},
      {{"x", "a.lzh", "--yes", "-zy"}, "unknown option '-z'"},
      {{"x", "a.lzh", "-1"}, "unknown option '-1'"},
      {{"x", "a.lzh", "-o"}, "option -o needs a value"},
      {{"x", "a.lzh", "--output"}, "option --output needs a value"},
      {{"--help", "l", "a.lzh", "--module"}, "option --module needs a value"},
      {{"x", "a.lzh", "--yes=1"}, "option --yes takes no value"},
      {{"l", "a.lzh", "-o", "out"}, "option -o/--output does not apply to l"},
      {{"p", "a.lzh", "--json"}, "option --json does not apply to p"},
      {{"x", "a.lzh", "-ny"}, "-y and -n exclude each other"},
  };
  for (const auto& [words, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const lzhost::CommandLine line = lzhost::ParseCommandLine(words);
    EXPECT_FALSE(line.run);
    EXPECT_EQ(line.exitCode, 2);
    EXPECT_EQ(line.toStdout, "");
    // Only the first line is compared, up to its line break; the check below looks for the usage
    // text on a later line.
    EXPECT_EQ(line.toStderr.substr(0, line.toStderr.find('\n')), std::string("lzhost: ") + message);
    EXPECT_NE(line.toStderr.find("\nUsage: lzhost "), std::string::npos) << line.toStderr;
  }
}

TEST(CommandLine, HelpAndVersionWinOverTheRest) {
  // Help and version are answered even where the other words would be an error, such as "-y" with
  // "-n" or an unknown command. Between the two the first one given wins, as the last row shows.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--help"}, "Usage: lzhost [OPTIONS] COMMAND ARCHIVE [PATTERN...]\n"},
      {{"-h", "frobnicate"}, "Usage: lzhost [OPTIONS] COMMAND ARCHIVE [PATTERN...]\n"},
      {{"x", "a.lzh", "-y", "-n", "--he"}, "Usage: lzhost [OPTIONS] COMMAND ARCHIVE [PATTERN...]\n"},
      {{"--version", "--help", "x", "-y", "-n"}, "lzhost " LZHOST_VERSION "\n"},
  };
  for (const auto& [words, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const lzhost::CommandLine line = lzhost::ParseCommandLine(words);
    EXPECT_FALSE(line.run);
    EXPECT_EQ(line.exitCode, 0);
    EXPECT_EQ(line.toStderr, "");
    // The expected text is only the beginning of the output, so what follows it can change without
    // touching this test.
    EXPECT_EQ(line.toStdout.substr(0, std::strlen(expected)), expected);
  }
}

}  // namespace
