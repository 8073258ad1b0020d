// Text conversions of lzhost. Inside the host every string is UTF-8; the
// module speaks 8-bit strings in the ANSI code page (names and paths) and
// UTF-16 (archive names). On Linux the ANSI code page is the one of the pair
// lzhost has the module emulate (1252 until SetAnsiCodePage says otherwise);
// on Windows it is the system's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "host_interface.h"

namespace lzhost {

// Linux: the ANSI code page of the following conversions (1252, 932, 65001
// for UTF-8, ...), and the page the module's names are read in (AnsiToUtf8):
// the same, or one the module does not emulate (20932 for EUC-JP), which
// lzhost converts itself while the module hands the bytes on as stored.
// Windows: nothing, the system's page is used.
void SetAnsiCodePage(unsigned page, unsigned namesPage);

// True when the byte starts a double-byte character in the ANSI code page
// (932, 936, 949, 950; Windows: IsDBCSLeadByte).
bool IsAnsiLeadByte(unsigned char byte);

// ANSI code page (the names' page) -> UTF-8. A byte that does not convert (in a double-byte
// code page or UTF-8) becomes "%XX", its value in hexadecimal, as the
// module's Linux layer names such a file; in 1252 every byte converts.
std::string AnsiToUtf8(std::string_view ansi);

// UTF-8 -> ANSI code page. False when a character has no ANSI form (it is
// then written as '?') or the input is not valid UTF-8.
bool Utf8ToAnsi(std::string_view utf8, std::string& ansi);

// UTF-8 <-> UTF-16. False on invalid input (UTF-8 that does not decode,
// unpaired surrogates); the output then holds U+FFFD in their place.
bool Utf8ToUtf16(std::string_view utf8, std::u16string& wide);
bool Utf16ToUtf8(std::u16string_view wide, std::string& utf8);

// The next code point of a UTF-8 string from byte `pos` on; moves `pos`.
// -1 for a byte that does not start a valid sequence (`pos` moves one byte).
long NextCodePoint(std::string_view utf8, std::size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);

// Characters that would act on a terminal (C0 and C1 controls, DEL) or
// reorder text (bidirectional controls, line and paragraph separators).
bool IsControlCharacter(char32_t cp);

// The columns a terminal gives the UTF-8 text: two for wide (East Asian)
// characters, one for every other one (invalid bytes too).
std::size_t DisplayWidth(std::string_view utf8);

// A name made safe for a terminal: control characters and bytes that are not
// UTF-8 become visible escapes such as \x1b; everything else is kept.
std::string Printable(std::string_view utf8);

// The text with ASCII letters in lower case (answers, command and code
// page names); other bytes as they are.
std::string AsciiLower(std::string_view text);

// A JSON string literal, quotes included; control characters as \u escapes.
std::string JsonString(std::string_view utf8);

// An entry name as the module hands it (ANSI, backslash separators) in the
// form shown to users: UTF-8 with '/' separators.
std::string DisplayName(std::string_view ansi);

// Paths: UTF-8 <-> std::filesystem::path (UTF-16 on Windows).
std::filesystem::path FsPath(std::string_view utf8);
std::string PathUtf8(const std::filesystem::path& path);

}  // namespace lzhost
