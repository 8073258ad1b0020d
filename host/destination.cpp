/*
 * Turns the path an archive gives an entry into a place below the output folder, in two steps. The
 * first works on text alone: it splits, resolves and cleans the components and joins them with
 * '/'. The second walks what already exists on disk of that result and refuses links that lead
 * out; it splits at '/' only and does not look for "..", so it must be given the first step's
 * output. Neither creates anything, and both answer with a PathVerdict. The only state carried
 * between calls is the known folder the caller hands in.
 */
#include "destination.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "text.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace lzhost {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr bool WindowsNames = true;
#else
constexpr bool WindowsNames = false;
#endif

bool OnlyDotsAndSpaces(std::string_view s) { return s.find_first_not_of(". ") == std::string_view::npos; }

// Compares what stands before the first dot, without trailing spaces and in ASCII upper case,
// since an extension does not stop Windows from seeing a device: "con .txt" gives "CON" and
// matches.
bool IsDeviceName(std::string_view component) {
  std::string base(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  constexpr std::array<std::string_view, 4> plain{"CON", "PRN", "AUX", "NUL"};
  for (auto name : plain)
    if (base == name) return true;
  // One digit exactly: "com1.log" matches, "COM10" has five characters and does not.
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '0' &&
         base[3] <= '9';
}

// One component with the characters that do not belong in a file name replaced.
std::string CleanComponent(std::string_view component) {
  std::string out;
  for (std::size_t pos = 0; pos < component.size();) {
    const std::size_t start = pos;
    // NextCodePoint moves pos on, so start to pos is the whole character. A negative result is
    // tested first, before the casts, and its bytes become a single '_'.
    const long cp = NextCodePoint(component, pos);
    const bool bad = cp < 0 || IsControlCharacter(static_cast<char32_t>(cp)) ||
                     (WindowsNames && cp < 0x80 && std::string_view("<>:\"|?*").find(static_cast<char>(cp)) !=
                                                       std::string_view::npos);
    if (bad)
      out += '_';
    else
      out.append(component.substr(start, pos - start));
  }
  if (WindowsNames) {
    // Windows drops trailing dots and spaces itself; do it here so that the
    // name checked is the name created.
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    // In front, because the name is judged by its beginning: "NUL.txt" becomes "_NUL.txt", which
    // no longer matches.
    if (IsDeviceName(out)) out.insert(out.begin(), '_');
  }
  return out;
}

}  // namespace

const char* VerdictText(PathVerdict verdict) {
  switch (verdict) {
    case PathVerdict::Ok: return "ok";
    case PathVerdict::Empty: return "its path names no file";
    case PathVerdict::LeavesFolder: return "its path would leave the output folder";
    case PathVerdict::UnsafeName: return "its path has a component made of dots";
    case PathVerdict::ThroughLink: return "its path runs through a link that leads outside the output folder";
    case PathVerdict::TooLong: return "its path is too long";
    case PathVerdict::NoAnsiForm: return "its path has characters the ANSI code page lacks";
  }
  return "refused";
}

// `relative` stays empty unless the verdict is Ok. "C:\a\.\b/../c.txt" starts after the colon,
// drops the empty and "." components, lets ".." remove "b" and gives "a/c.txt". "a/../../b" is
// refused at the second "..", where no component is left to remove.
PathVerdict MakeRelativePath(std::string_view entryPath, std::string& relative) {
  relative.clear();
  std::vector<std::string> parts;
  // One slot per component up front: a deep path would otherwise move every
  // component's string again at each growth.
  parts.reserve(static_cast<std::size_t>(std::count_if(entryPath.begin(), entryPath.end(),
                                                       [](char c) { return c == '/' || c == '\\'; })) + 1);
  std::size_t pos = 0;
  // A drive letter ("C:") loses its meaning along with the root.
  if (entryPath.size() >= 2 && entryPath[1] == ':' &&
      ((entryPath[0] >= 'A' && entryPath[0] <= 'Z') || (entryPath[0] >= 'a' && entryPath[0] <= 'z')))
    pos = 2;
  // With pos at the very end, substr still gives an empty component, which is skipped; pos then
  // passes the size and the loop ends.
  while (pos <= entryPath.size()) {
    std::size_t end = entryPath.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = entryPath.size();
    const std::string_view component = entryPath.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (parts.empty()) return PathVerdict::LeavesFolder;
      parts.pop_back();
      continue;
    }
    // Tested after "." and ".." have been dealt with, and before cleaning, so that ".. " or "..."
    // is refused on every system and cannot be trimmed into something else.
    if (OnlyDotsAndSpaces(component)) return PathVerdict::UnsafeName;
    std::string clean = CleanComponent(component);
    if (clean.empty()) return PathVerdict::UnsafeName;
    parts.push_back(std::move(clean));
  }
  if (parts.empty()) return PathVerdict::Empty;
  for (const std::string& part : parts) {
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  return PathVerdict::Ok;
}

// Compares whole components, not characters, so "/out2" is not within "/out" as a string prefix
// would have it. Nothing is resolved here, which is why both paths must be canonical already.
bool IsWithin(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

PathVerdict CheckExistingLinks(const fs::path& root, std::string_view relative) {
  std::string known;
  return CheckExistingLinks(root, relative, known);
}

// `knownFolder` is read to skip folders and then updated for the next call. With "a/b" known,
// "a/bc/d" shares only "a", so common is 1 and the walk starts at "bc".
PathVerdict CheckExistingLinks(const fs::path& root, std::string_view relative, std::string& knownFolder) {
  fs::path current = root;
  std::size_t pos = 0;
  // The known folder and the folders above it are not looked at again: the
  // path's folders in common with it, component by component.
  std::size_t common = 0;
  // A match counts only where both paths end a component. The last component of `relative` is
  // never skipped, even when it equals the known folder, and an empty known folder leaves common
  // at 0.
  for (std::size_t i = 0; i <= knownFolder.size() && i < relative.size(); ++i) {
    if (i == knownFolder.size() || knownFolder[i] == '/') {
      if (relative[i] == '/') common = i;
      if (i == knownFolder.size()) break;
    }
    if (knownFolder[i] != relative[i]) break;
  }
  if (common > 0) {
    current /= FsPath(relative.substr(0, common));
    pos = common + 1;
  }
  while (pos < relative.size()) {
    std::size_t end = relative.find('/', pos);
    if (end == std::string_view::npos) end = relative.size();
    current /= FsPath(relative.substr(pos, end - pos));
    std::error_code ec;
    // Does not follow a link, so a dangling one still counts as existing and reaches the link
    // check below.
    const fs::file_status status = fs::symlink_status(current, ec);
    if (ec || !fs::exists(status)) return PathVerdict::Ok;  // nothing on disk from here on
    // Only folders above the last component are recorded; a link has its own file type here and is
    // not taken for a directory.
    if (end < relative.size() && fs::is_directory(status)) knownFolder.assign(relative.substr(0, end));
    pos = end + 1;
#if defined(_WIN32)
    // Junctions and other reparse points are not followed at all.
    const DWORD attributes = GetFileAttributesW(current.c_str());
    if (fs::is_symlink(status) ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0))
      return PathVerdict::ThroughLink;
#else
    if (fs::is_symlink(status)) {
      // Resolves the whole chain of links, and fails for a dangling link or a loop, which is
      // refused too. A link that stays inside lets the walk go on, so later links are checked as
      // well.
      const fs::path target = fs::canonical(current, ec);
      if (ec || !IsWithin(target, root)) return PathVerdict::ThroughLink;
    }
#endif
  }
  return PathVerdict::Ok;
}

}  // namespace lzhost
