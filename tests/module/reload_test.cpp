// The built module loaded, used and unloaded again and again in one process,
// as a host does that loads a format module for one archive and frees it
// afterwards: each cycle loads it, lists an archive, tests it and unloads
// it, alternating an archive that decodes cleanly and one whose entry ends
// in ERR_DATA. After the last cycle the process must hold exactly the
// handles (file descriptors on Linux), heap and TLS slots it held after the
// first few: whatever the module or the runtime inside it takes, it gives
// back by the time the library is unloaded.
#include <gtest/gtest.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <malloc.h>
#endif

#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "archive_writer.h"
#include "host_interface.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;

// What the process holds at one moment.
struct Holdings {
  std::uint64_t handles = 0;
  std::uint64_t heaps = 0;      // Windows; 1 on Linux
  std::uint64_t heapBytes = 0;  // in blocks in use
  std::uint64_t tlsIndex = 0;   // the lowest free thread-local storage slot (Windows)
  bool operator==(const Holdings&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Holdings& h) {
  return out << h.handles << " handles, " << h.heapBytes << " heap bytes in use in " << h.heaps
             << " heaps, lowest free TLS slot " << h.tlsIndex;
}

#if defined(_WIN32)
// GetProcessHandleCount answers 0 under Wine: every handle value that
// GetHandleInformation accepts is counted instead. Handle values are
// multiples of 4 and the lowest free one is handed out first, so the range
// covers thousands of handles beyond those the process starts with.
std::uint64_t CountHandles() {
  std::uint64_t n = 0;
  for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0) ++n;
  }
  return n;
}

// The bytes of the blocks in use in every heap of the process (the C
// runtime's and the system's alike). Nothing here allocates while it walks.
Holdings Measure() {
  Holdings h;
  h.handles = CountHandles();
  std::array<HANDLE, 256> heaps{};
  h.heaps = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  for (std::uint64_t i = 0; i < h.heaps && i < heaps.size(); ++i) {
    if (HeapLock(heaps[i]) == 0) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry) != 0) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) h.heapBytes += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  // The process has a thousand or so slots: one left behind per load ends
  // a long-running host.
  const DWORD slot = TlsAlloc();
  h.tlsIndex = slot;
  if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
  return h;
}
#else
std::uint64_t CountDescriptors() {
  std::uint64_t n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n;
}

Holdings Measure() {
  Holdings h;
  h.handles = CountDescriptors();
  const struct mallinfo2 info = mallinfo2();
  h.heaps = 1;
  h.heapBytes = info.uordblks + info.hblkhd;
  return h;
}
#endif

TEST(Reload, UnloadingTheModuleGivesBackEverythingItTook) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' allocator keeps freed memory in quarantine";
#endif
  testsupport::TempDir temp;
  const fs::path good = fs::path(LZH_FIXTURE_DIR) / "archives" / "lh5_h2.lzh";
  testsupport::ArchiveEntry broken;
  broken.level = 0;
  broken.hasCrc = false;
  broken.method = "-lh5-";
  broken.name = "damaged.bin";
  broken.data = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};  // one symbol, a literal/length count past 510
  broken.originalSize = 1000;
  const fs::path damaged = temp.path() / "damaged.lzh";
  ASSERT_TRUE(testsupport::WriteBytes(damaged, testsupport::BuildArchive({broken})));

  // One load, listing, test and unload: the ReportError codes it gave, and
  // whether it handed data on.
  struct Outcome {
    std::vector<std::int32_t> errors;
    bool decoded = false;
  };
  const auto cycle = [](const fs::path& archive) {
    testsupport::TestHost host;
    host.recordCalls = false;
    host.recordProcessData = false;
    host.List(archive);
    host.Extract(archive, true);
    return Outcome{host.errors, host.processedBytes != 0};
  };
  constexpr int Rounds = 150;  // of two cycles each
  // Measured from the end of the warm-up on: the system's loader may still
  // grow its own tables over the first cycles (glibc's by 1 KiB in two).
  constexpr int WarmUp = 4;
  Holdings first;
  int goodRounds = 0;
  int damagedRounds = 0;
  for (int round = 0; round < Rounds; ++round) {
    const Outcome clean = cycle(good);
    if (clean.errors.empty() && clean.decoded) ++goodRounds;
    if (cycle(damaged).errors == std::vector<std::int32_t>{lzh::ERR_DATA}) ++damagedRounds;
    if (round == WarmUp - 1) first = Measure();
  }
  const Holdings last = Measure();
  EXPECT_EQ(goodRounds, Rounds) << "the good archive reported an error or handed nothing on";
  EXPECT_EQ(damagedRounds, Rounds) << "the damaged archive did not end in one ERR_DATA";
  EXPECT_EQ(last, first) << "after " << WarmUp << " of " << Rounds << " rounds: " << first << "\nafter the last: " << last;
}

}  // namespace
