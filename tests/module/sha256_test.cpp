#include "sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// FIPS 180-4 example vectors through the kit's wrapper of the system's
// SHA-256: the empty message (no data pointer), "abc", the 448-bit message
// whose padding spills into a second block, and one million 'a'.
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
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    EXPECT_EQ(testsupport::Sha256Hex(nullptr, 0), cases[0].digest);
    for (const Case& c : cases) {
        EXPECT_EQ(testsupport::Sha256Hex(Bytes(c.message), c.message.size()), c.digest)
            << "message of " << c.message.size() << " bytes";
    }
}

}  // namespace
