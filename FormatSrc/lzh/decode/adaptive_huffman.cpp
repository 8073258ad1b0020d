// -lh1-/-lh2- adaptive Huffman coder. (Not written yet: entries fail with ERR_DATA.)
#include "decode.h"

namespace lzh {

std::int32_t SymbolCount = 0;
std::uint16_t MatchLimit = 0;

void BuildInitialTree() { throw ERR_DATA; }
std::uint16_t DecodeSymbolAdaptive() { throw ERR_DATA; }
std::uint16_t DecodeDistanceLh2() { throw ERR_DATA; }
void StartDecoderLh2() { throw ERR_DATA; }

}  // namespace lzh
