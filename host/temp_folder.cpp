#include "temp_folder.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

#include "console.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <cstdlib>
#include <unistd.h>
#endif

namespace lzhost {

namespace fs = std::filesystem;

std::FILE* OpenBinaryFile(const fs::path& path, std::string_view mode) {
#if defined(_WIN32)
  return _wfopen(path.c_str(), std::wstring(mode.begin(), mode.end()).c_str());
#else
  return std::fopen(path.c_str(), std::string(mode).c_str());
#endif
}

namespace {

std::string Reason(int error) { return std::strerror(error); }

#if !defined(_WIN32)
// What the SIGPIPE handler removes: [0] the folder, then its files, as C
// strings written before the count that makes them visible to it. unlink
// and rmdir are async-signal-safe.
std::array<std::array<char, 4096>, 6> Doomed{};
volatile std::sig_atomic_t DoomedCount = 0;

extern "C" void OnBrokenPipe(int) {
  for (int i = DoomedCount - 1; i > 0; --i) unlink(Doomed[static_cast<std::size_t>(i)].data());
  if (DoomedCount > 0) rmdir(Doomed[0].data());
  // The handler was reset on entry (SA_RESETHAND): the signal, blocked
  // until the handler returns, then ends lzhost as it would have.
  raise(SIGPIPE);
}

bool AddDoomed(const fs::path& path) {
  const std::string& text = path.native();
  const auto slot = static_cast<std::size_t>(DoomedCount);
  if (slot >= Doomed.size() || text.size() >= Doomed[slot].size()) return false;
  std::memcpy(Doomed[slot].data(), text.c_str(), text.size() + 1);
  DoomedCount = DoomedCount + 1;
  return true;
}
#endif

}  // namespace

bool TempFolder::Create(std::string& why) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    why = "no temporary folder: " + ec.message();
    return false;
  }
#if defined(_WIN32)
  // A new name each try: create_directory refuses one that exists.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        base / ("lzhost-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64() + attempt));
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return true;
    }
    if (ec) break;
  }
  why = "cannot make a temporary folder: " + (ec ? ec.message() : std::string("every name is taken"));
  return false;
#else
  std::string pattern = (base / "lzhost-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    why = "cannot make a temporary folder: " + Reason(errno);
    return false;
  }
  path_ = fs::absolute(pattern, ec);  // lzhost changes its folder (TMPDIR may be relative)
  if (AddDoomed(path_)) {
    struct sigaction action {};
    action.sa_handler = OnBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGPIPE, &action, nullptr);
  }
  return true;
#endif
}

fs::path TempFolder::File(const char* name) {
  fs::path file = path_ / name;
#if !defined(_WIN32)
  if (DoomedCount > 0) AddDoomed(file);
#endif
  return file;
}

void TempFolder::Remove() {
  if (path_.empty()) return;
#if !defined(_WIN32)
  DoomedCount = 0;
#endif
  std::error_code ec;
  // Entries may carry the read-only attribute; Windows refuses to delete those.
  for (const auto& item : fs::recursive_directory_iterator(path_, ec))
    fs::permissions(item.path(), fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
  path_.clear();
}

namespace {

// Reads what `in` has, up to `size` bytes: 0 at its end, -1 on an error or
// a stop. Standard input (POSIX) is read from its descriptor once it has
// data, so that a stop is seen at once however the signal falls (a read
// that waits would wait on; stdio would wait to fill its buffer).
std::int64_t ReadSome(std::FILE* in, char* data, std::size_t size) {
#if !defined(_WIN32)
  if (in == stdin) {
    for (;;) {
      if (!WaitUntilReady(STDIN_FILENO, false)) return -1;
      const ssize_t n = read(STDIN_FILENO, data, size);
      if (n >= 0) return n;
      if (errno != EINTR && errno != EAGAIN) return -1;
    }
  }
#endif
  const std::size_t n = std::fread(data, 1, size, in);
  return n == 0 && std::ferror(in) ? -1 : static_cast<std::int64_t>(n);
}

// Copies the rest of `in` to `out`. Once `checkAt` bytes are written (and
// flushed), `check` may turn the rest down. Ctrl-C, SIGTERM and SIGHUP end
// the copy at once, also while it waits for standard input or for a reader
// of standard output.
CopyEnd CopyStream(std::FILE* in, std::FILE* out, std::string& why, std::uint64_t checkAt = 0,
                   const std::function<bool()>& check = {}) {
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  bool checked = !check;
  for (;;) {
    const std::int64_t n = ReadSome(in, buffer.data(), buffer.size());
    if (InterruptRequested()) return CopyEnd::Interrupted;
    if (n < 0) {
      why = Reason(errno);
      return CopyEnd::Failed;
    }
    const auto count = static_cast<std::size_t>(n);
    if (count > 0 && !(out == stdout ? WriteStdout(buffer.data(), count) : std::fwrite(buffer.data(), 1, count, out) == count)) {
      if (InterruptRequested()) return CopyEnd::Interrupted;
      why = Reason(out == stdout ? StdoutError() : errno);
      return CopyEnd::Failed;
    }
    total += count;
    const bool atEnd = count == 0;
    if (!checked && (total >= checkAt || atEnd)) {
      checked = true;
      if (std::fflush(out) != 0) {
        why = Reason(errno);
        return CopyEnd::Failed;
      }
      if (!atEnd && !check()) return CopyEnd::Rejected;
    }
    if (atEnd) return CopyEnd::Done;
  }
}

}  // namespace

RecordFile::~RecordFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool RecordFile::Open(TempFolder& folder, const char* name, std::string& why) {
  if (!folder.Ready(why)) return false;
  const fs::path path = folder.File(name);
  file_ = OpenBinaryFile(path, "w+b");
  if (file_ == nullptr) why = "cannot make a temporary file: " + Reason(errno);
  return file_ != nullptr;
}

void RecordFile::PutNumber(std::uint64_t n) {
  std::array<std::uint8_t, 10> bytes{};
  std::size_t k = 0;
  do {
    bytes[k++] = static_cast<std::uint8_t>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
    n >>= 7;
  } while (n != 0);
  if (std::fwrite(bytes.data(), 1, k, file_) < k && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

void RecordFile::PutText(const std::string& text) {
  PutNumber(text.size());
  if (std::fwrite(text.data(), 1, text.size(), file_) < text.size() && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

bool RecordFile::Rewind(std::string& why) {
  if (file_ == nullptr) return true;
  if (error_ == 0 && std::fseek(file_, 0, SEEK_SET) != 0) error_ = errno != 0 ? errno : EIO;  // also writes what is buffered
  if (error_ != 0) why = "cannot write a temporary file: " + Reason(error_);
  return error_ == 0;
}

bool RecordFile::GetNumber(std::uint64_t& n) {
  n = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    const int c = std::getc(file_);
    if (c == EOF) return false;
    n |= static_cast<std::uint64_t>(c & 0x7F) << shift;
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

bool RecordFile::GetText(std::string& text) {
  std::uint64_t n = 0;
  if (!GetNumber(n) || n > (std::uint64_t{1} << 20)) return false;
  text.resize(static_cast<std::size_t>(n));
  return std::fread(text.data(), 1, text.size(), file_) == text.size();
}

CopyEnd SpoolToFile(std::FILE* in, const fs::path& path, std::string& why, std::uint64_t checkAt,
                    const std::function<bool()>& check) {
  std::FILE* out = OpenBinaryFile(path, "wb");
  if (out == nullptr) {
    why = Reason(errno);
    return CopyEnd::Failed;
  }
  CopyEnd end = CopyStream(in, out, why, checkAt, check);
  if (std::fclose(out) != 0 && end == CopyEnd::Done) {
    why = Reason(errno);
    end = CopyEnd::Failed;
  }
  return end;
}

CopyEnd CopyFileTo(const fs::path& path, std::FILE* out, std::string& why) {
  std::FILE* in = OpenBinaryFile(path, "rb");
  if (in == nullptr) {
    why = Reason(errno);
    return CopyEnd::Failed;
  }
  const CopyEnd end = CopyStream(in, out, why);
  std::fclose(in);
  return end;
}

}  // namespace lzhost
