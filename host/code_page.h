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
  std::string name;  // as --codepage takes it and JSON shows it: "437", "932", "utf-8"
  unsigned oem = 437;
  unsigned ansi = 1252;
  bool operator==(const CodePage&) const = default;
};

constexpr unsigned Utf8CodePage = 65001;

// The pair for a --codepage value other than "auto"; none for a value lzhost
// does not know ("utf8" and "65001" stand for "utf-8").
std::optional<CodePage> CodePageNamed(std::string_view name);

// The values --codepage takes, for messages.
std::string CodePageNames();

// Auto: fed the names as stored (separators as backslashes) one by one, and
// whether each is a directory. UTF-8 when every name beyond ASCII is valid
// UTF-8; otherwise 932 when every one is valid Shift-JIS (code page 932);
// otherwise 437/1252.
class CodePageGuess {
 public:
  void Add(const std::string& rawName, bool directory);
  CodePage Result() const;

 private:
  bool beyondAscii_ = false;
  bool utf8_ = true;
  bool shiftJis_ = true;
};

// Makes `page` the pair of the module's next Open and Extract and of lzhost's
// own conversions (Linux); nothing on Windows.
void UseCodePage(const CodePage& page);

// The pair in use: the last one given to UseCodePage (Linux), the system's
// (Windows).
CodePage CurrentCodePage();

}  // namespace lzhost
