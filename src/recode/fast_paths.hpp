// The choice between the vector paths of the hot loops and their portable twins.
#pragma once

#include <array>

namespace kodrix {

// `vector` uses what this processor offers (and falls back to the portable
// code where it offers nothing); `portable` is plain C++ that every machine
// compiles. Both give the same bytes: the tests run every case on each.
enum class fast_paths { portable, vector };

inline constexpr std::array<fast_paths, 2> every_fast_path = {fast_paths::portable, fast_paths::vector};

}  // namespace kodrix
