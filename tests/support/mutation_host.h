// Host side of the mutation test: when to stop an entry that decodes a
// damaged archive, a watchdog that ends the
// process when one input runs longer than its bound, and the checks of an
// extraction folder afterwards.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_host.h"

namespace testsupport {

// Makes the host check the rules it can see (TestHost::checkRules) and
// answer CheckBreak with yes once per entry, when it is asked from inside
// the decode loop and the entry has handed on `stopAfter` bytes or more; the
// Extract walk's own CheckBreak before each header gets no. Call again to
// change the bound.
void StopEntriesAfter(TestHost& host, std::uint64_t stopAfter);

// Ends the process with a message naming the job when a job runs past its
// deadline. One job at a time.
class Watchdog {
 public:
  Watchdog();
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Arm(const std::string& job, std::chrono::duration<double> limit);
  void Disarm();

 private:
  void Run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string job_;
  std::chrono::steady_clock::time_point deadline_{};
  double limitSeconds_ = 0;
  bool armed_ = false;
  bool quit_ = false;
  std::thread thread_;
};

// A path as the module names it (code page 1252, backslash separators) as
// the POSIX file system sees it (UTF-8, slashes).
std::filesystem::path HostPathToFileSystem(const std::string& hostPath);

// After an Extract call in extraction mode with the host's default
// PrepareDestName below `dest`: everything below `root` other than the
// archive lies inside `dest` (dest may be nested; the folders leading to it
// are allowed), and every regular file below `dest` was announced with
// OnFileWritten after the last ERR_CRC reported for its path, so that no
// file whose CRC did not match remains. Returns the problems found.
std::vector<std::string> CheckExtractionFolder(const std::filesystem::path& root, const std::filesystem::path& dest,
                                               const std::filesystem::path& archive, const std::vector<Call>& calls);

// Gives the owner full rights on everything below `dir` (an extracted
// read-only directory would keep its contents from being removed) and
// removes what is below it.
void EmptyFolder(const std::filesystem::path& dir);

}  // namespace testsupport
