// The vector recoding and the vector search for marked bytes against the plain loops.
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

// Marks from none to every byte from 80 on, and once a byte below 80 (which
// only the plain loop finds); blocks of every length around the vectors'
// widths, the marked bytes anywhere, first among them or not at all.
TEST(FindMarkedBytes, EveryLevelFindsWhatThePlainLoopFinds)
{
    std::mt19937 random(866);
    for (int round = 0; round < 300; ++round) {
        byte_marks marks{};
        const int marked = round % 5 == 0 ? 128 : static_cast<int>(random() % 20);
        for (int i = 0; i < marked; ++i) {
            marks[0x80 + random() % 128] = true;
        }
        if (round == 7) {
            marks['q'] = true;
        }
        std::vector<unsigned char> bytes(static_cast<std::size_t>(round % 100 == 0 ? 4096 : random() % 150));
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(round % 3 == 0 ? 'a' + random() % 26 : random());
        }
        const marked_bytes expected = find_marked_bytes_portable(bytes.data(), bytes.size(), marks);
        for (vector_level level : host_vector_levels()) {
            const marked_bytes found = find_marked_bytes(bytes.data(), bytes.size(), marks, level);
            ASSERT_EQ(found.count, expected.count) << "round " << round << ", " << name_of(level);
            ASSERT_EQ(found.first, expected.first) << "round " << round << ", " << name_of(level);
        }
    }
    const unsigned char none[] = "plain ASCII";
    const marked_bytes nothing = find_marked_bytes(none, sizeof none - 1, byte_marks{}, best_vector_level());
    EXPECT_EQ(nothing.count, 0U);
    EXPECT_EQ(nothing.first, sizeof none - 1);
}

}  // namespace
}  // namespace kodrix
