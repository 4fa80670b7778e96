// The one way a run ends after an error: a line on the standard output, exit 1.
#pragma once

#include <string_view>

namespace kodrix {

// Writes "ERROR! <message>\n" to the standard output and ends the process
// with exit code 1. Only the run sequence decides when this happens.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace kodrix
