/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page, and shapes it for terminals, JSON
 * and file paths. NextCodePoint is the shared decoder: loops over UTF-8 hand it a position, which
 * it moves by at least one byte even on invalid input, so they come to an end. On Windows the ANSI
 * conversions go through UTF-16 and the system's page. Elsewhere they depend on two page numbers
 * kept for the whole process, so SetAnsiCodePage has to run before the conversions it is meant to
 * affect. There, UTF-8 pages are checked and copied, 1252 uses the built-in table, and other pages
 * go through iconv, with 1252 as the fallback.
 */
#include "text.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#endif

namespace lzhost {

namespace {

#if !defined(_WIN32)
// Code page 1252, bytes 0x80 to 0x9F. The five bytes the code page leaves
// undefined map to the C1 control of the same value, as Windows maps them.
constexpr std::array<char16_t, 32> Cp1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t Cp1252ToUnicode(std::uint8_t byte) {
  if (byte >= 0x80 && byte <= 0x9F) return Cp1252High[byte - 0x80u];
  return byte;
}

// -1 when the character has no byte in code page 1252.
int UnicodeToCp1252(char32_t cp) {
  // Outside 0x80 to 0x9F the page and Unicode agree. U+0080 to U+009F must go through the table
  // instead: U+0081 is found there, but U+0080 is not and gives -1, because byte 0x80 means
  // U+20AC.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (std::size_t i = 0; i < Cp1252High.size(); ++i)
    if (Cp1252High[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}
#endif

}  // namespace

// Needs `pos` below the size, as the first byte is read unchecked. The lead byte sets the length,
// its own payload bits and the smallest value that length may carry; each continuation byte then
// adds six bits. E2 82 AC goes 0x2, 0x82, 0x20AC.
long NextCodePoint(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  // C0 and C1 are left out because they could only start overlong forms of ASCII; bytes above F4
  // would pass U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1Fu, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0Fu, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07u, minimum = 0x10000;
  } else {
    ++pos;
    return -1;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read. Only
  // the lead byte is consumed, so the bytes after it are judged on their own.
  if (pos + length > s.size()) {
    ++pos;
    return -1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t b = byte(pos + i);
    if ((b & 0xC0u) != 0x80u) {
      ++pos;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // Catches what the lead byte alone cannot: overlong forms (E0 80 80 gives 0, below 0x800),
  // surrogates (ED A0 80 gives 0xD800) and values too large (F4 90 80 80 gives 0x110000).
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return -1;
  }
  pos += length;
  return static_cast<long>(cp);
}

// Does not check `cp`: a surrogate or a value above U+10FFFF would be written as invalid UTF-8, so
// callers must replace those first, as Utf16ToUtf8 does. U+00E9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool Utf8ToUtf16(std::string_view utf8, std::u16string& wide) {
  wide.clear();
  bool ok = true;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const long cp = NextCodePoint(utf8, pos);
    if (cp < 0) {
      wide += u'\uFFFD';
      ok = false;
    } else if (cp >= 0x10000) {
      // Splits the 20 bits left after the subtraction into two halves of ten. U+1F600 leaves
      // 0xF600, which gives D83D and DE00.
      const auto v = static_cast<char32_t>(cp - 0x10000);
      wide += static_cast<char16_t>(0xD800 + (v >> 10));
      wide += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      wide += static_cast<char16_t>(cp);
    }
  }
  return ok;
}

bool Utf16ToUtf8(std::u16string_view wide, std::string& utf8) {
  utf8.clear();
  bool ok = true;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
      // Skips the low surrogate just used; otherwise the next round would take it for an unpaired
      // one.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
      ok = false;
    }
    AppendUtf8(utf8, cp);
  }
  return ok;
}

#if defined(_WIN32)

void SetAnsiCodePage(unsigned, unsigned) {}

bool IsAnsiLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

std::string AnsiToUtf8(std::string_view ansi) {
  if (ansi.empty()) return {};
  // The first call only measures; the second fills a buffer of exactly that size. With an explicit
  // input length no terminating null is counted.
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0)
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                        reinterpret_cast<wchar_t*>(wide.data()), n);
  std::string utf8;
  Utf16ToUtf8(wide, utf8);
  return utf8;
}

bool Utf8ToAnsi(std::string_view utf8, std::string& ansi) {
  ansi.clear();
  std::u16string wide;
  bool ok = Utf8ToUtf16(utf8, wide);
  // An empty text must leave here, since WideCharToMultiByte returns 0 for a zero length, which
  // would be taken for a failure below.
  if (wide.empty()) return ok;
  const auto* w = reinterpret_cast<const wchar_t*>(wide.data());
  BOOL usedDefault = FALSE;
  // Without WC_NO_BEST_FIT_CHARS Windows may put in a similar-looking character without setting
  // `usedDefault`, and the loss would go unnoticed.
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, &usedDefault);
  if (n <= 0) return false;
  ansi.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, static_cast<int>(wide.size()), ansi.data(), n,
                      nullptr, &usedDefault);
  return ok && !usedDefault;
}

#else

namespace {

// AnsiPage drives Utf8ToAnsi and IsAnsiLeadByte, NamesPage only AnsiToUtf8. Neither is guarded by
// a lock.
unsigned AnsiPage = 1252;
unsigned NamesPage = 1252;
constexpr unsigned Utf8Page = 65001;

void AppendEscape(std::string& out, std::uint8_t byte) { out += fmt::format("%{:02X}", byte); }

// `text` from one code page to another through iconv. `onFailure` is called
// for each byte that does not convert (the byte is then skipped); false when
// iconv knows no such conversion.
template <typename OnFailure>
bool Iconv(const std::string& to, const std::string& from, std::string_view text, std::string& out,
           OnFailure onFailure) {
  const iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // iconv takes a pointer to non-const input, hence the copy.
  std::string in(text);
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  while (inLeft != 0) {
    std::array<char, 256> chunk{};
    char* outPtr = chunk.data();
    std::size_t outLeft = chunk.size();
    const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // What was converted before a failure is appended first, so that the replacement from
    // `onFailure` lands in its right place.
    out.append(chunk.data(), static_cast<std::size_t>(outPtr - chunk.data()));
    // E2BIG only means that the chunk is full: the loop goes on with an empty one. On other errors
    // `inPtr` stands at the sequence that failed, so one byte is reported and skipped, which also
    // guarantees progress.
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      onFailure(out, static_cast<std::uint8_t>(*inPtr));
      ++inPtr;
      --inLeft;
      // Puts the converter back in its initial state, so that the failed sequence does not affect
      // what follows.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return true;
}

std::string IconvName(unsigned page) { return page == 20932 ? "EUC-JP" : "CP" + std::to_string(page); }

}  // namespace

void SetAnsiCodePage(unsigned page, unsigned namesPage) {
  AnsiPage = page;
  NamesPage = namesPage;
}

bool IsAnsiLeadByte(unsigned char byte) {
  // The gap from 0xA0 to 0xDF matters: in 932 the bytes 0xA1 to 0xDF are single-byte katakana, not
  // lead bytes.
  if (AnsiPage == 932) return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
  if (AnsiPage == 936 || AnsiPage == 949 || AnsiPage == 950) return byte >= 0x81 && byte <= 0xFE;
  return false;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string utf8;
  utf8.reserve(ansi.size());
  // Valid sequences are copied unchanged and only the stray byte is escaped: 61 FF 62 becomes
  // "a%FFb".
  if (NamesPage == Utf8Page) {
    for (std::size_t pos = 0; pos < ansi.size();) {
      const std::size_t start = pos;
      if (NextCodePoint(ansi, pos) < 0)
        AppendEscape(utf8, static_cast<std::uint8_t>(ansi[start]));
      else
        utf8.append(ansi.substr(start, pos - start));
    }
    return utf8;
  }
  // When iconv does not know the page, the name is read as 1252 below, where no byte can fail.
  if (NamesPage != 1252 && Iconv("UTF-8", IconvName(NamesPage), ansi, utf8, AppendEscape)) return utf8;
  utf8.clear();
  for (char c : ansi) AppendUtf8(utf8, Cp1252ToUnicode(static_cast<std::uint8_t>(c)));
  return utf8;
}

bool Utf8ToAnsi(std::string_view utf8, std::string& ansi) {
  ansi.clear();
  bool ok = true;
  if (AnsiPage == Utf8Page) {
    for (std::size_t pos = 0; pos < utf8.size();) {
      const std::size_t start = pos;
      if (NextCodePoint(utf8, pos) < 0) {
        ansi += '?';
        ok = false;
      } else {
        ansi.append(utf8.substr(start, pos - start));
      }
    }
    return ok;
  }
  if (AnsiPage != 1252) {
    const bool known = Iconv(IconvName(AnsiPage), "UTF-8", utf8, ansi, [&](std::string& out, std::uint8_t) {
      out += '?';
      ok = false;
    });
    if (known) return ok;
    // Here iconv did not know the page; the text is converted to 1252 instead, and `ok` still
    // holds true because no failure was reported.
    ansi.clear();
  }
  for (std::size_t pos = 0; pos < utf8.size();) {
    const long cp = NextCodePoint(utf8, pos);
    const int byte = cp < 0 ? -1 : UnicodeToCp1252(static_cast<char32_t>(cp));
    if (byte < 0) {
      ansi += '?';
      ok = false;
    } else {
      ansi += static_cast<char>(byte);
    }
  }
  return ok;
}

#endif

namespace {

// Wide and full-width characters (East Asian Width W and F), in ranges that
// may take in a few narrow ones: a line measured too wide is merely cut a
// little shorter.
bool IsWide(char32_t cp) {
  constexpr std::pair<char32_t, char32_t> Wide[] = {
      {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23F3}, {0x25FD, 0x25FE},
      {0x2614, 0x2615},   {0x2648, 0x2653},   {0x26AA, 0x26FD},   {0x2705, 0x27BF}, {0x2E80, 0x303E},
      {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF}, {0xA960, 0xA97F},
      {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F}, {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6},   {0x16FE0, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F000, 0x1FAFF}, {0x20000, 0x3FFFD}};
  for (const auto& [first, last] : Wide)
    if (cp >= first && cp <= last) return true;
  return false;
}

}  // namespace

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const long cp = NextCodePoint(utf8, pos);
    // An invalid byte counts as one column, so "a", U+65E5 and a stray FF measure 1 + 2 + 1 = 4.
    width += cp >= 0 && IsWide(static_cast<char32_t>(cp)) ? 2 : 1;
  }
  return width;
}

// JsonString relies on the highest value here, U+2069, fitting in four hexadecimal digits; a
// control above U+FFFF would need a surrogate pair there.
bool IsControlCharacter(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result is for display only: a backslash already in the text is kept as it is, and a raw byte
// 9B and the character U+009B both show as \x9b.
std::string Printable(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t start = pos;
    const long cp = NextCodePoint(utf8, pos);
    if (cp < 0) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(utf8[start]));
    } else if (IsControlCharacter(static_cast<char32_t>(cp))) {
      out += cp < 0x100 ? fmt::format("\\x{:02x}", cp) : fmt::format("\\u{{{:04x}}}", cp);
    } else {
      out.append(utf8.substr(start, pos - start));
    }
  }
  return out;
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t start = pos;
    const long cp = NextCodePoint(utf8, pos);
    if (cp < 0) {
      // JSON text cannot carry raw invalid bytes, so each becomes U+FFFD and its value is lost.
      out += "\\ufffd";
    } else if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (IsControlCharacter(static_cast<char32_t>(cp))) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out.append(utf8.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

std::string DisplayName(std::string_view ansi) {
  std::string name = AnsiToUtf8(ansi);
  // Must follow the conversion: in a page such as 932 the byte 0x5C can be the second half of a
  // character (95 5C), while in UTF-8 it is always a backslash.
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

std::filesystem::path FsPath(std::string_view utf8) {
  // The char8_t string tells std::filesystem that the bytes are UTF-8; a plain char string would
  // be read in the native narrow encoding, which on Windows is usually a different one.
  std::u8string u8(utf8.size(), u8'\0');
  for (std::size_t i = 0; i < utf8.size(); ++i) u8[i] = static_cast<char8_t>(utf8[i]);
  return std::filesystem::path(u8);
}

std::string PathUtf8(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  std::string out(u8.size(), '\0');
  for (std::size_t i = 0; i < u8.size(); ++i) out[i] = static_cast<char>(u8[i]);
  return out;
}

}  // namespace lzhost
