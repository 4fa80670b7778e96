// The vector recoding against the plain loop.
#include "coding/recode_bytes.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kodrix {
namespace {

TEST(RecodeBytes, VectorPathEqualsThePlainLoop)
{
    std::mt19937 random(1251);
    for (int round = 0; round < 200; ++round) {
        byte_table table = identity_table;
        // From a few changed rows of 16 entries (like -WD) to a table changed everywhere.
        const int changes = round % 4 == 0 ? 255 : static_cast<int>(random() % 40);
        for (int i = 0; i < changes; ++i) {
            table[1 + random() % 255] = static_cast<unsigned char>(random());
        }
        std::vector<unsigned char> bytes(static_cast<std::size_t>(random() % 300));
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(random());
        }
        std::vector<unsigned char> expected = bytes;
        recode_bytes_portable(expected.data(), expected.size(), table);
        for (vector_level level : host_vector_levels()) {
            std::vector<unsigned char> recoded = bytes;
            recode_bytes(recoded.data(), recoded.size(), table, level);
            ASSERT_EQ(recoded, expected) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace kodrix
