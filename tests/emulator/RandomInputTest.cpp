// Any message from the program, however malformed, is answered or ignored
// without reading past it (run under the address sanitizer to see that), and
// a refused write leaves the store as it was.
#include <gtest/gtest.h>

#include <random>

#include "EmulatorTestSupport.h"

namespace emutest {
namespace {

TEST(RandomInput, MalformedMessagesNeverBreakAModel) {
    const uint8_t firstBytes[] = {1, 2, 3, 13, 14, 15, 16, 19, 41, 43, 48, 0x20, 0x2C, 0xFC, 0xFF};
    for (uint16_t product : kProducts) {
        SCOPED_TRACE(product);
        std::mt19937 rng(product);
        Device d(product);
        d.OpenSession();
        for (int i = 0; i < 5000; ++i) {
            Bytes m(rng() % 120);
            for (uint8_t& b : m) b = static_cast<uint8_t>(rng());
            if (!m.empty()) m[0] = firstBytes[rng() % std::size(firstBytes)];
            if (m.size() > 1 && m[0] == 0x2C) m[1] = 0xAA;  // keep the session open
            d.Talk(m);
        }
        // Still a working device.
        d.Talk({1, 6, 0x34, 0x12});
        EXPECT_EQ(d.Talk({3, 6}), std::vector<Bytes>{Bytes({6, 0x34, 0x12})});
    }
}

}  // namespace
}  // namespace emutest
