#include "code_page.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#include "text.h"

namespace lzhost {

namespace {

struct NamedPair {
  const char* name;
  unsigned oem, ansi;
};

// The pairs Windows gives its systems, by OEM code page.
constexpr std::array<NamedPair, 16> Pairs = {{{"437", 437, 1252},
                                              {"850", 850, 1252},
                                              {"852", 852, 1250},
                                              {"866", 866, 1251},
                                              {"737", 737, 1253},
                                              {"857", 857, 1254},
                                              {"862", 862, 1255},
                                              {"864", 864, 1256},
                                              {"775", 775, 1257},
                                              {"874", 874, 874},
                                              {"932", 932, 932},
                                              {"936", 936, 936},
                                              {"949", 949, 949},
                                              {"950", 950, 950},
                                              {"1258", 1258, 1258},
                                              {"utf-8", Utf8CodePage, Utf8CodePage}}};

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool IsUtf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();)
    if (NextCodePoint(s, pos) < 0) return false;
  return true;
}

#if !defined(_WIN32)
// Valid text of the iconv encoding `from` (glibc's CP932 and EUC-JP, strictly).
bool IsValidIn(const char* from, std::string_view s) {
  const iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in(s);
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  bool ok = true;
  while (ok && inLeft != 0) {
    std::array<char, 256> out{};
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) || errno == E2BIG;
  }
  iconv_close(cd);
  return ok;
}

// EUC-JP's byte structure: ASCII, two bytes 0xA1 to 0xFE (JIS X 0208), 0x8E
// and one 0xA1 to 0xDF (half-width katakana), or 0x8F and two 0xA1 to 0xFE
// (JIS X 0212). glibc's EUC-JP also takes the C1 controls 0x80 to 0x9F alone,
// which no name holds and which CP437 names are full of.
bool IsEucJp(std::string_view s) {
  const auto high = [&](std::size_t i) {
    return i < s.size() && static_cast<unsigned char>(s[i]) >= 0xA1 && static_cast<unsigned char>(s[i]) <= 0xFE;
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
    } else if (high(i) && high(i + 1)) {
      i += 2;
    } else if (b == 0x8E && high(i + 1) && static_cast<unsigned char>(s[i + 1]) <= 0xDF) {
      i += 2;
    } else if (b == 0x8F && high(i + 1) && high(i + 2)) {
      i += 3;
    } else {
      return false;
    }
  }
  return IsValidIn("EUC-JP", s);
}

CodePage Current{"437", 437, 1252, 1252};
#endif

}  // namespace

namespace {

struct Alias {
  const char* alias;
  const char* name;
};

// Common names of the pages, lower case.
constexpr std::array<Alias, 12> Aliases = {{{"utf8", "utf-8"},
                                            {"65001", "utf-8"},
                                            {"sjis", "932"},
                                            {"shift_jis", "932"},
                                            {"shift-jis", "932"},
                                            {"ms932", "932"},
                                            {"windows-31j", "932"},
                                            {"eucjp", "euc-jp"},
                                            {"ujis", "euc-jp"},
                                            {"20932", "euc-jp"},
                                            {"gbk", "936"},
                                            {"big5", "950"}}};

unsigned Number(std::string_view s) {
  if (s.empty() || s.size() > 5) return 0;
  unsigned n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

}  // namespace

std::optional<CodePage> CodePageNamed(std::string_view given) {
  std::string name = AsciiLower(given);
  for (const Alias& a : Aliases)
    if (name == a.alias) name = a.name;
  // "cp850", "ibm437", "windows-1252": the page's number.
  for (const std::string_view prefix : {"cp", "ibm", "windows-"})
    if (name.starts_with(prefix) && Number(std::string_view(name).substr(prefix.size())) != 0)
      name.erase(0, prefix.size());
  if (name == "euc-jp") return CodePage{"euc-jp", Utf8CodePage, Utf8CodePage, EucJpCodePage};
  for (const NamedPair& p : Pairs)
    if (name == p.name) return CodePage{p.name, p.oem, p.ansi, p.ansi};
  // A Windows ANSI page as the names' own (Windows archivers that stored
  // them so): not an OEM page the module emulates.
  if (const unsigned n = Number(name); n >= 1250 && n <= 1257) return CodePage{name, Utf8CodePage, Utf8CodePage, n};
  // An OEM/ANSI pair as LZH_CODEPAGE takes it.
  if (const std::size_t slash = name.find('/'); slash != std::string::npos) {
    const unsigned oem = Number(std::string_view(name).substr(0, slash));
    const unsigned ansi = Number(std::string_view(name).substr(slash + 1));
    for (const NamedPair& p : Pairs)
      if (oem == p.oem && (ansi == p.ansi || (p.ansi >= 1250 && p.ansi <= 1257 && ansi >= 1250 && ansi <= 1257)))
        return CodePage{name, oem, ansi, ansi};
  }
  return std::nullopt;
}

std::string CodePageNames() {
  std::string out = "auto";
  for (const NamedPair& p : Pairs) out += std::string(", ") + p.name;
  return out + ", euc-jp, 1250 to 1257 (names in that Windows page), OEM/ANSI such as 850/1250";
}

void CodePageGuess::Add(const std::string& name, bool directory) {
  if (IsAscii(name)) return;
  beyondAscii_ = true;
  utf8_ = utf8_ && IsUtf8(name);
#if defined(_WIN32)
  (void)directory;
  shiftJis_ = eucJp_ = false;
#else
  // A directory's final backslash is trimmed from the listing, and it may
  // have been the second byte of its last character.
  shiftJis_ = shiftJis_ && (IsValidIn("CP932", name) || (directory && IsValidIn("CP932", name + '\\')));
  eucJp_ = eucJp_ && IsEucJp(name);
#endif
}

CodePage CodePageGuess::Result(bool unixFirst) const {
  if (!beyondAscii_) return *CodePageNamed("437");
  if (utf8_) return *CodePageNamed("utf-8");
  if (unixFirst && eucJp_) return *CodePageNamed("euc-jp");
  if (shiftJis_) return *CodePageNamed("932");
  if (eucJp_) return *CodePageNamed("euc-jp");
  return *CodePageNamed("437");
}

#if defined(_WIN32)

void UseCodePage(const CodePage&) {}

CodePage CurrentCodePage() {
  const unsigned oem = GetOEMCP();
  const unsigned ansi = GetACP();
  for (const NamedPair& p : Pairs)
    if (p.oem == oem && p.ansi == ansi) return CodePage{p.name, oem, ansi, ansi};
  return CodePage{std::to_string(oem) + "/" + std::to_string(ansi), oem, ansi, ansi};
}

#else

void UseCodePage(const CodePage& page) {
  // The module reads the pair from the environment at Open and Extract.
  const std::string value = std::to_string(page.oem) + "/" + std::to_string(page.ansi);
  setenv("LZH_CODEPAGE", value.c_str(), 1);
  SetAnsiCodePage(page.ansi, page.names);
  Current = page;
}

CodePage CurrentCodePage() { return Current; }

#endif

}  // namespace lzhost
