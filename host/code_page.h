// The code pages lzhost reads entry names in. On Linux lzhost chooses the
// OEM/ANSI pair the module emulates (LZH_CODEPAGE) per archive: the one the
// user gives with --codepage, or by default (auto) the one the names
// themselves suggest. On Windows the module follows the system's pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lzhost {

struct CodePage {
  std::string name;  // as --codepage takes it and JSON shows it: "437", "932", "utf-8", "euc-jp"
  unsigned oem = 437;
  unsigned ansi = 1252;
  // The page lzhost reads the module's names in: `ansi`, except for the pages
  // the module does not emulate (EUC-JP, the Windows ANSI pages as stored
  // names), which it is run in UTF-8 for, so that it hands the stored bytes
  // on unchanged, and lzhost converts them itself.
  unsigned names = 1252;
  bool operator==(const CodePage&) const = default;
};

constexpr unsigned Utf8CodePage = 65001;
constexpr unsigned EucJpCodePage = 20932;  // Windows' number for EUC-JP

// The pair for a --codepage (or LZH_CODEPAGE) value other than "auto"; none
// for a value lzhost does not know. The common names are taken too, in any
// ASCII case: "utf8", "65001"; "sjis", "shift_jis", "cp932", "windows-31j";
// "eucjp", "ujis"; "cp437", "ibm850", "windows-1252" (names stored in that
// ANSI page); and an OEM/ANSI pair of the module such as "850/1250".
std::optional<CodePage> CodePageNamed(std::string_view name);

// The values --codepage takes, for messages.
std::string CodePageNames();

// Auto: fed the names as stored (separators as backslashes) one by one, and
// whether each is a directory. The first of UTF-8, Shift-JIS (932) and
// EUC-JP in which every name beyond ASCII is valid, trying EUC-JP before
// Shift-JIS when `unixFirst` (the archive comes from Unix tools, OS ID 'U');
// otherwise 437/1252.
class CodePageGuess {
 public:
  void Add(const std::string& rawName, bool directory);
  CodePage Result(bool unixFirst = false) const;

 private:
  bool beyondAscii_ = false;
  bool utf8_ = true;
  bool shiftJis_ = true;
  bool eucJp_ = true;
};

// Makes `page` the pair of the module's next Open and Extract and of lzhost's
// own conversions (Linux); nothing on Windows.
void UseCodePage(const CodePage& page);

// The pair in use: the last one given to UseCodePage (Linux), the system's
// (Windows).
CodePage CurrentCodePage();

}  // namespace lzhost
