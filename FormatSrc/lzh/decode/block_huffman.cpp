// -lh4- to -lh7-: block Huffman decoder. (Not written yet: entries fail with ERR_DATA.)
#include "decode.h"

namespace lzh {

void StartDecoderBlock() { throw ERR_DATA; }
std::uint16_t DecodeSymbolBlock() { throw ERR_DATA; }
std::uint16_t DecodeDistanceBlock() { throw ERR_DATA; }

}  // namespace lzh
