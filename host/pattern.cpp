#include "pattern.h"

#include "text.h"

namespace lzhost {

namespace {

char32_t Fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The next character of a UTF-8 string; undecodable bytes stand for themselves.
char32_t Next(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  const long cp = NextCodePoint(s, pos);
  return cp < 0 ? 0xDC00 + static_cast<unsigned char>(s[start]) : static_cast<char32_t>(cp);
}

// Matches a "[...]" set at pattern[pos] (just past '['); moves pos past ']'.
// False as the second result when the set is not closed.
bool MatchSet(std::string_view pattern, std::size_t& pos, char32_t c, bool& closed) {
  bool negate = false;
  if (pos < pattern.size() && (pattern[pos] == '!' || pattern[pos] == '^')) {
    negate = true;
    ++pos;
  }
  bool matched = false;
  bool first = true;
  while (pos < pattern.size() && (first || pattern[pos] != ']')) {
    first = false;
    char32_t low = Next(pattern, pos);
    char32_t high = low;
    if (pos + 1 < pattern.size() && pattern[pos] == '-' && pattern[pos + 1] != ']') {
      ++pos;
      high = Next(pattern, pos);
    }
    if (Fold(c) >= Fold(low) && Fold(c) <= Fold(high)) matched = true;
  }
  closed = pos < pattern.size();
  if (closed) ++pos;  // the ']'
  return matched != negate;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    bool advanced = false;
    if (p < pattern.size()) {
      std::size_t np = p, nt = t;
      const char32_t pc = Next(pattern, np);
      if (pc == '*') {
        starP = np;
        starT = t;
        p = np;
        continue;
      }
      const char32_t tc = Next(text, nt);
      if (pc == '?') {
        advanced = tc != '/';
      } else if (pc == '[') {
        bool closed = false;
        std::size_t sp = np;
        const bool inSet = MatchSet(pattern, sp, tc, closed);
        if (closed) {
          np = sp;
          advanced = inSet && tc != '/';
        } else {
          advanced = tc == '[';  // an unclosed '[' is an ordinary character
        }
      } else {
        advanced = Fold(pc) == Fold(tc);
      }
      if (advanced) {
        p = np;
        t = nt;
        continue;
      }
    }
    // Backtrack: let the last '*' take one more character (never a '/').
    if (starP == std::string_view::npos) return false;
    std::size_t nt = starT;
    if (Next(text, nt) == '/') return false;
    starT = nt;
    t = nt;
    p = starP;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool PatternSelects(std::string_view pattern, std::string_view entryPath) {
  while (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
  while (!entryPath.empty() && entryPath.front() == '/') entryPath.remove_prefix(1);
  while (pattern.size() > 1 && pattern.back() == '/') pattern.remove_suffix(1);
  if (pattern.empty()) return false;
  if (WildcardMatch(pattern, entryPath)) return true;
  // A leading folder of the path.
  for (std::size_t i = 0; i < entryPath.size(); ++i)
    if (entryPath[i] == '/' && WildcardMatch(pattern, entryPath.substr(0, i))) return true;
  // The last component, for patterns without a folder part.
  if (pattern.find('/') == std::string_view::npos) {
    std::string_view path = entryPath;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos && WildcardMatch(pattern, path.substr(slash + 1))) return true;
  }
  return false;
}

}  // namespace lzhost
