// Prepare, Open, GetListItem, Close. (Placeholder until the listing lands.)
#include "host_calls.h"
#include "module_state.h"

namespace lzh {
std::FILE* ListStream = nullptr;
std::int64_t ArchiveStart = 0;
std::int64_t ArchiveSize = 0;
std::int64_t ListPos = 0;
}  // namespace lzh

LZH_EXPORT std::uint8_t Prepare(const void*, void*) { return 0; }
LZH_EXPORT std::int32_t Open(void*, const lzh::WideChar*, const std::uint8_t*, std::int32_t) { return 0; }
LZH_EXPORT std::int32_t GetListItem(void*, void*) { return 0; }
LZH_EXPORT std::int32_t Close(void*) { return 0; }
