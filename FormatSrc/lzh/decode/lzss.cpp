// -lzs- and -lz5-. (Not written yet: entries fail with ERR_DATA.)
#include "decode.h"

namespace lzh {

std::uint16_t DecodeSymbolLzs() { throw ERR_DATA; }
std::uint16_t DecodeDistanceLzs() { throw ERR_DATA; }
void StartDecoderLzs() { throw ERR_DATA; }
std::uint16_t DecodeSymbolLz5() { throw ERR_DATA; }
std::uint16_t DecodeDistanceLz5() { throw ERR_DATA; }
void StartDecoderLz5() { throw ERR_DATA; }

}  // namespace lzh
