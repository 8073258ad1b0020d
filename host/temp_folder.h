// A private temporary folder, removed with everything in it when the object
// goes. It holds what lzhost must have as a file for the module: standard
// input read as an archive, and the entries `p` hands to standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace lzhost {

class TempFolder {
 public:
  TempFolder() = default;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { Remove(); }

  // Makes the folder (readable by this user only); false with the reason.
  bool Create(std::string& why);
  // Makes it unless it is there already.
  bool Ready(std::string& why) { return !path_.empty() || Create(why); }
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

// The file `path` opened in binary `mode` ("rb", "wb", "w+b"), by its
// UTF-16 name on Windows; null with errno set when it cannot be.
std::FILE* OpenBinaryFile(const std::filesystem::path& path, std::string_view mode);

// A file of the temporary folder written once from the start and then read
// back in the same order: numbers (7 bits a byte, low first, the top bit
// telling that more follow, so that small ones take one byte) and texts
// (their length, then the bytes). A failed write is kept and given by
// Rewind.
class RecordFile {
 public:
  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  bool Open(TempFolder& folder, const char* name, std::string& why);
  bool active() const { return file_ != nullptr; }
  void PutNumber(std::uint64_t n);
  void PutText(const std::string& text);
  // Everything put: read back from the start; false with the reason when a
  // write failed.
  bool Rewind(std::string& why);
  bool GetNumber(std::uint64_t& n);
  bool GetText(std::string& text);

 private:
  std::FILE* file_ = nullptr;
  int error_ = 0;
};

// How a copy ended; `why` holds the reason when it failed.
enum class CopyEnd { Done, Failed, Interrupted, Rejected };

// Copies all of `in` to the file `path`. Once `checkAt` bytes are in the
// file, `check` may turn the rest down (Rejected): standard input that does
// not start as an archive is not read to its end.
CopyEnd SpoolToFile(std::FILE* in, const std::filesystem::path& path, std::string& why, std::uint64_t checkAt = 0,
                    const std::function<bool()>& check = {});

// Appends the file `path` to `out`.
CopyEnd CopyFileTo(const std::filesystem::path& path, std::FILE* out, std::string& why);

}  // namespace lzhost
