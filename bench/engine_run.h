// Engine-only runs: the decoder of the statically linked module objects
// (lzh_core) called directly through UnpackEntry for each entry, in test
// mode, with the quiet host, and without the module's listing and
// extraction driver. This isolates the decode loop from header reading and
// the per-entry driver; the figures that count are those through the
// exports (bench_host.h).
#pragma once

#include <filesystem>
#include <vector>

#include "archive_walk.h"
#include "bench_host.h"

namespace lzhbench {

// Decodes every entry of `entries` (from WalkArchive of `archive`) and
// counts a CRC that differs from the header's as an error.
RunResult EngineUnpack(const std::filesystem::path& archive, const std::vector<ArchiveEntry>& entries);

}  // namespace lzhbench
