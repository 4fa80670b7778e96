#pragma once

#include <string_view>

namespace kodrix {

// Writes "ERROR! <message>\n" to the standard output and ends the process
// with exit code 1. Every error kodrix detects ends here.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace kodrix
