// Extract and ExtractEntry. (Placeholder until the extraction driver lands.)
#include "host_calls.h"
#include "module_state.h"

namespace lzh {
std::uint8_t TestMode = 0;
std::int64_t ProgressDone = 0;
std::int64_t ProgressTotal = 0;
}  // namespace lzh

LZH_EXPORT void Extract(const void*) {}
