// -lh1- positions and -lh3-. (Not written yet: entries fail with ERR_DATA.)
#include "decode.h"

namespace lzh {

std::uint16_t DecodeDistanceStatic() { throw ERR_DATA; }
void StartDecoderLh1() { throw ERR_DATA; }
std::uint16_t DecodeSymbolLh3() { throw ERR_DATA; }
void StartDecoderLh3() { throw ERR_DATA; }

}  // namespace lzh
