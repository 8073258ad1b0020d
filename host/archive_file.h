// The archive, opened once for the whole run and checked for changes.
//
// The module opens archives by name, once to list and again to extract: a
// file swapped in between (or changed in place) would be extracted in place
// of the one listed, past every check made on the listing. On Linux the
// module is therefore handed /proc/self/fd/N, which opens the very file
// lzhost opened, whatever becomes of its name; on Windows the file stays
// open without sharing write or delete access, so that nobody can change,
// replace or remove it until lzhost is done. Either way Unchanged tells
// whether it is still the same file with the same contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lzhost {

class ArchiveFile {
 public:
  ArchiveFile() = default;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile();

  // False with the system's reason.
  bool Open(const std::filesystem::path& path, std::string& why);
  // The name lzhost and the module open it by.
  const std::filesystem::path& Name() const { return name_; }
  // Still the file opened (device and inode; Windows: volume and file
  // index), with the same size and modification time. Not its status
  // change time: moving the archive or putting another file in its place
  // changes that too, while what lzhost and the module read stays the same.
  bool Unchanged() const;

  struct Identity {
    std::uint64_t device = 0, file = 0, size = 0;
    std::int64_t modified = 0;  // nanoseconds (Windows: FILETIME units)
    bool operator==(const Identity&) const = default;
  };

 private:
  std::filesystem::path name_;
  std::filesystem::path given_;  // the name as given, where name_ is not it
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  Identity taken_;
};

}  // namespace lzhost
