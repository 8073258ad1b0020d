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
// Valid Shift-JIS as code page 932 has it (glibc's CP932, strictly).
bool IsShiftJis(std::string_view s) {
  const iconv_t cd = iconv_open("UTF-8", "CP932");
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

CodePage Current{"437", 437, 1252};
#endif

}  // namespace

std::optional<CodePage> CodePageNamed(std::string_view name) {
  if (name == "utf8" || name == "UTF-8" || name == "65001") name = "utf-8";
  for (const NamedPair& p : Pairs)
    if (name == p.name) return CodePage{p.name, p.oem, p.ansi};
  return std::nullopt;
}

std::string CodePageNames() {
  std::string out = "auto";
  for (const NamedPair& p : Pairs) out += std::string(", ") + p.name;
  return out;
}

void CodePageGuess::Add(const std::string& name, bool directory) {
  if (IsAscii(name)) return;
  beyondAscii_ = true;
  utf8_ = utf8_ && IsUtf8(name);
#if defined(_WIN32)
  (void)directory;
  shiftJis_ = false;
#else
  // A directory's final backslash is trimmed from the listing, and it may
  // have been the second byte of its last character.
  shiftJis_ = shiftJis_ && (IsShiftJis(name) || (directory && IsShiftJis(name + '\\')));
#endif
}

CodePage CodePageGuess::Result() const {
  if (beyondAscii_ && utf8_) return *CodePageNamed("utf-8");
  if (beyondAscii_ && shiftJis_) return *CodePageNamed("932");
  return *CodePageNamed("437");
}

#if defined(_WIN32)

void UseCodePage(const CodePage&) {}

CodePage CurrentCodePage() {
  const unsigned oem = GetOEMCP();
  const unsigned ansi = GetACP();
  for (const NamedPair& p : Pairs)
    if (p.oem == oem && p.ansi == ansi) return CodePage{p.name, oem, ansi};
  return CodePage{std::to_string(oem) + "/" + std::to_string(ansi), oem, ansi};
}

#else

void UseCodePage(const CodePage& page) {
  // The module reads the pair from the environment at Open and Extract.
  const std::string value = std::to_string(page.oem) + "/" + std::to_string(page.ansi);
  setenv("LZH_CODEPAGE", value.c_str(), 1);
  SetAnsiCodePage(page.ansi);
  Current = page;
}

CodePage CurrentCodePage() { return Current; }

#endif

}  // namespace lzhost
