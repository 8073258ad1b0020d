// Entry points of the window decoder that the engine tests drive directly
// (defined in FormatSrc/lzh/decode/window.cpp, linked from lzh_core).
#pragma once

#include "decode/decode.h"

namespace lzh {

// The window loop of DecodeWindow with the given operations in place of the
// row of p.MethodCode in MethodTable.
void DecodeWindowWith(const DecodeParams& p, const MethodOps& ops);

}  // namespace lzh
