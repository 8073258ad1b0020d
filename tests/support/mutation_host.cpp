#include "mutation_host.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>

#include "host_interface.h"

namespace testsupport {

namespace {

namespace cb = lzh::callbacks;
namespace fs = std::filesystem;

#if !defined(_WIN32)
// Code page 1252, bytes 0x80 to 0x9F; every other byte is the code point of
// the same value (the five undefined bytes map to the C1 control of the same
// value, as Windows does).
constexpr std::array<std::uint16_t, 32> Cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
#endif

bool IsPrefixPath(const fs::path& prefix, const fs::path& p) {
  auto a = prefix.begin();
  auto b = p.begin();
  for (; a != prefix.end(); ++a, ++b)
    if (b == p.end() || *a != *b) return false;
  return true;
}

}  // namespace

void StopEntriesAfter(TestHost& host, std::uint64_t stopAfter) {
  host.checkRules = true;
  host.checkBreak = [&host, stopAfter](int) {
    if (host.entries.empty()) return false;
    const EntryRecord& e = host.entries.back();
    // Only a CheckBreak from inside the decode loop may get yes: it comes
    // with a full window, before that window is handed on, so the entry is
    // not complete, its bytes so far are whole windows (of 2 KiB or more),
    // and no error has ended it. A yes to the Extract walk's own CheckBreak
    // would end the walk.
    const bool insideDecode = e.total >= 0 && e.processed < static_cast<std::uint64_t>(e.total) &&
                              e.processed % 2048 == 0 && !e.errorSinceData;
    return !e.stopped && e.processed >= stopAfter && insideDecode;
  };
}

// --- Watchdog ------------------------------------------------------------------

Watchdog::Watchdog() : thread_([this] { Run(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::Arm(const std::string& job, std::chrono::duration<double> limit) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = job;
    limitSeconds_ = limit.count();
    deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
    armed_ = true;
  }
  wake_.notify_all();
}

void Watchdog::Disarm() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
}

void Watchdog::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (!armed_) {
      wake_.wait(lock);
      continue;
    }
    const auto deadline = deadline_;
    if (wake_.wait_until(lock, deadline) == std::cv_status::timeout && armed_ && !quit_ &&
        deadline_ == deadline && std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "\nwatchdog: %s ran longer than its bound of %.1f s\n", job_.c_str(), limitSeconds_);
      std::fflush(stderr);
      std::abort();
    }
  }
}

// --- Extraction folder ---------------------------------------------------------

fs::path HostPathToFileSystem(const std::string& hostPath) {
#if defined(_WIN32)
  return fs::path(hostPath).lexically_normal();  // 8-bit names are in the ANSI code page there
#else
  std::string out;
  for (const char c : hostPath) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == '\\')
      out.push_back('/');
    else if (byte >= 0x80 && byte <= 0x9F)
      AppendUtf8(out, Cp1252High[byte - 0x80]);
    else
      AppendUtf8(out, byte);
  }
  return fs::path(out).lexically_normal();
#endif
}

std::vector<std::string> CheckExtractionFolder(const fs::path& root, const fs::path& dest, const fs::path& archive,
                                               const std::vector<Call>& calls) {
  std::vector<std::string> problems;
  const fs::path normalDest = dest.lexically_normal();
  // The last event per path: the sequence number of its last OnFileWritten
  // and of its last ERR_CRC report.
  // Windows names files without regard to case: a file written below a
  // folder whose name a damaged entry spelt in other case is found there.
  const auto key = [](const fs::path& p) {
    std::string k = p.generic_string();
#if defined(_WIN32)
    for (char& ch : k)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
#endif
    return k;
  };
  std::map<std::string, std::pair<std::size_t, std::size_t>> events;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.slot == "OnFileWritten" && !c.args.empty()) {
      events[key(HostPathToFileSystem(c.args[0]))].first = i + 1;
    } else if (c.slot == "ReportError" && c.args.size() >= 2 && c.args[0] == std::to_string(lzh::ERR_CRC)) {
      events[key(HostPathToFileSystem(c.args[1]))].second = i + 1;
    }
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path().lexically_normal();
    if (p == archive.lexically_normal()) continue;
    if (!IsPrefixPath(normalDest, p)) {
      if (!IsPrefixPath(p, normalDest)) problems.push_back("outside the destination: " + p.string());
      continue;
    }
    if (it->is_symlink(ec)) {
      problems.push_back("symbolic link made: " + p.string());
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    const auto found = events.find(key(p));
    if (found == events.end() || found->second.first == 0) {
      problems.push_back("file never announced with OnFileWritten: " + p.string());
    } else if (found->second.second > found->second.first) {
      problems.push_back("file left behind after its CRC error: " + p.string());
    }
  }
  return problems;
}

void EmptyFolder(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

}  // namespace testsupport
