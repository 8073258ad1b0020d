// A private temporary folder, removed with everything in it when the object
// goes. It holds what lzhost must have as a file for the module: standard
// input read as an archive, and the entries `p` hands to standard output.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace lzhost {

class TempFolder {
 public:
  TempFolder() = default;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { Remove(); }

  // Makes the folder (readable by this user only); false with the reason.
  bool Create(std::string& why);
  void Remove();
  const std::filesystem::path& Path() const { return path_; }

  // The path of the file `name` in the folder. On POSIX systems a reader
  // that goes away (lzhost p ... | head) ends lzhost by SIGPIPE, past every
  // destructor: files named here go with the folder then too. One folder
  // per process, at most a few files.
  std::filesystem::path File(const char* name);

 private:
  std::filesystem::path path_;
};

// The file `path` opened for binary reading or (`write`) writing, by its
// UTF-16 name on Windows; null with errno set when it cannot be.
std::FILE* OpenBinaryFile(const std::filesystem::path& path, bool write);

// Copies all of `in` to the file `path`; false with the reason.
bool SpoolToFile(std::FILE* in, const std::filesystem::path& path, std::string& why);

// Appends the file `path` to `out`; false with the reason.
bool CopyFileTo(const std::filesystem::path& path, std::FILE* out, std::string& why);

}  // namespace lzhost
