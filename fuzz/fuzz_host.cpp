/*
 * Holds the one sandbox folder and the one module host of a fuzzing process, each a function-local
 * static made on first use. Making the host also makes the sandbox, since the host extracts into
 * its dest folder. A target that runs the whole module calls PrepareModule, which clears the
 * previous input's record, then WriteInput, ListInput and ExtractInput on the same file, and last
 * CheckAndCleanSandbox, which empties dest for the next input.
 */
#include "fuzz_host.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace fuzzhost {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz host: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

struct Sandbox {
  fs::path root, input, dest;
  Sandbox() {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    if (const char* t = std::getenv("LZH_FUZZ_TMP")) base = t;
    root = base / ("lzhfuzz-" + std::to_string(::getpid()));
    // abort() in Fail skips the destructor, so a folder may remain from an earlier process with
    // the same number.
    fs::remove_all(root);
    fs::create_directories(root / "dest");
    input = root / "input.lzh";
    dest = root / "dest";
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Sandbox& Box() {
  static Sandbox box;
  return box;
}

}  // namespace

const fs::path& SandboxRoot() { return Box().root; }
const fs::path& InputPath() { return Box().input; }
const fs::path& DestinationPath() { return Box().dest; }

testsupport::TestHost& Host() {
  static testsupport::TestHost& host = [] () -> testsupport::TestHost& {
    static testsupport::TestHost h(testsupport::LinkedExports());
    h.recordCalls = false;
    h.recordProcessData = false;
    h.checkRules = true;
    h.onViolation = [](const std::string& what) { Fail(what); };
    h.destination = Box().dest;
    return h;
  }();
  return host;
}

void WriteInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(Box().input.c_str(), "wb");
  if (f == nullptr) Fail("cannot write the input file");
  if (size > 0 && std::fwrite(data, 1, size, f) != size) Fail("short write of the input file");
  std::fclose(f);
}

void PrepareModule() {
  testsupport::TestHost& host = Host();
  host.ClearRecord();
  if (!host.Prepare()) Fail("Prepare refused");
}

testsupport::Listing ListInput() { return Host().List(Box().input); }

void ExtractInput(bool testMode) { Host().Extract(Box().input, testMode); }

void CheckAndCleanSandbox() {
  const Sandbox& box = Box();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(box.root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path rel = it->path().lexically_relative(box.root);
    // For root/dest/a/b the relative path is dest/a/b and its first part dest, which passes;
    // root/x gives x and fails.
    const fs::path top = *rel.begin();
    if (top != "input.lzh" && top != "dest") Fail("written outside the destination: " + it->path().string());
  }
  // Owner access is added to a folder before the iterator steps into it; without it the folder
  // could not be read or emptied below.
  for (auto& e : fs::recursive_directory_iterator(box.dest, ec))
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto& e : fs::directory_iterator(box.dest, ec)) fs::remove_all(e.path(), ec);
}

}  // namespace fuzzhost
