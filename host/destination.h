// Where an entry goes on extraction. Every entry is placed inside the output
// folder, whatever path the archive gives it: absolute paths and drive
// letters lose their root, "." components vanish, ".." is resolved within the
// path, and a path that would still leave the folder is refused. Existing
// symbolic links (and, on Windows, other reparse points) on the way must lead
// back into the output folder, so that nothing is written through them to a
// place outside it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lzhost {

enum class PathVerdict {
  Ok,
  Empty,          // nothing left of the path (such as "/" or ".")
  LeavesFolder,   // ".." beyond the output folder
  UnsafeName,     // a component of dots and spaces only, such as "..."
  ThroughLink,    // an existing link on the way leads outside the folder
  TooLong,        // longer than the module's 2047-byte path buffer
  NoAnsiForm,     // a character the ANSI code page lacks
};

// Words for a refusal, such as "would leave the output folder".
const char* VerdictText(PathVerdict verdict);

// The lexical part: an entry path (UTF-8, '/' or '\' separators) turned into
// a relative path with '/' separators, with characters that do not belong in
// file names replaced by '_' (controls everywhere; on Windows also <>:"|?*,
// trailing dots and spaces, and device names such as CON get a '_' in front).
PathVerdict MakeRelativePath(std::string_view entryPath, std::string& relative);

// The file-system part: walks the existing components of `relative` below
// `root` (a canonical folder) and checks every link met on the way.
PathVerdict CheckExistingLinks(const std::filesystem::path& root, std::string_view relative);
// The same for the entries of one run: `knownFolder` is the deepest folder
// (relative) that an earlier call found to be a plain folder, no link; a
// path below it is walked from there, so that the entries of a deep tree do
// not look at every folder again (a folder swapped for a link since then is
// refused by the walks that make the folders and the file, lzhost's for
// CreatePath and the module's: neither follows links).
PathVerdict CheckExistingLinks(const std::filesystem::path& root, std::string_view relative,
                               std::string& knownFolder);

// Whether `path` (canonical) lies inside `root` (canonical) or is it.
bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace lzhost
