#include "sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// FIPS 180-4 example vectors: the empty message, "abc", and the 448-bit
// message whose padding spills into a second block.
TEST(Sha256, KnownVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(testsupport::Sha256Hex(Bytes(c.message), c.message.size()), c.digest)
            << "message \"" << c.message << "\"";
    }
}

// One million 'a' fed in uneven pieces must give the one-shot digest of the
// standard vector, whatever the piece boundaries against the 64-byte blocks.
TEST(Sha256, IncrementalMatchesOneShot) {
    const std::vector<uint8_t> million(1000000, 'a');
    const char* expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    EXPECT_EQ(testsupport::Sha256Hex(million.data(), million.size()), expected);

    testsupport::Sha256 hash;
    size_t done = 0;
    for (size_t piece = 0; done < million.size(); piece = (piece * 7 + 13) % 200) {
        const size_t n = piece < million.size() - done ? piece : million.size() - done;
        hash.Update(million.data() + done, n);
        done += n;
    }
    EXPECT_EQ(hash.FinalHex(), expected);
}

}  // namespace
