// Entry header reader. (Placeholder until the header reader lands.)
#include "entry_header.h"

namespace lzh {
bool ReadEntryHeader(std::FILE*, EntryHeader&) { return false; }
}  // namespace lzh
