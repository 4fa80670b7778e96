// The vector levels: their names, the host's levels and the forced level.
#include "base/vector_level.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kodrix {
namespace {

TEST(VectorLevel, TheHostRunsPortableFirstAndItsLevelsInOrder)
{
    const auto levels = host_vector_levels();
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.front(), vector_level::portable);
    EXPECT_EQ(levels.back(), best_vector_level());
    for (std::size_t i = 1; i < levels.size(); ++i) {
        EXPECT_LT(levels[i - 1], levels[i]);
    }
#if defined(__x86_64__)
    EXPECT_TRUE(host_has(vector_level::sse2));  // every x86-64 processor has it
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
// The compiler's own check of the processor, asked here as an oracle: the
// host's levels must be the ones whose instructions it says are there.
TEST(VectorLevel, TheHostsLevelsAreTheOnesTheCompilersCheckFinds)
{
    const bool ssse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    const bool avx2 =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
    const bool avx512 = avx2 && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx512f") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
    EXPECT_TRUE(host_has(vector_level::portable));
    EXPECT_TRUE(host_has(vector_level::sse2));
    EXPECT_EQ(host_has(vector_level::ssse3), ssse3);
    EXPECT_EQ(host_has(vector_level::avx2), avx2);
    EXPECT_EQ(host_has(vector_level::avx512), avx512);
}
#endif

TEST(VectorLevel, AForcedLevelIsTakenOnlyWhereTheHostHasIt)
{
    for (const vector_level_name& row : vector_level_names) {
        EXPECT_EQ(name_of(row.level), row.name);
        EXPECT_EQ(vector_level_for(row.name), host_has(row.level) ? row.level : best_vector_level()) << row.name;
    }
    for (const char* unknown : {"", "AVX2", "avx1024", "sse2 ", "fast"}) {
        EXPECT_EQ(vector_level_for(std::string_view(unknown)), best_vector_level()) << unknown;
    }
    EXPECT_EQ(vector_level_for(std::nullopt), best_vector_level());
}

}  // namespace
}  // namespace kodrix
