#pragma once

namespace kodrix {

// One whole run of kodrix over its command line; returns the exit code, or
// ends the process itself after the usage text, the help text or a fatal error.
int run_kodrix(int argc, const char* const* argv);

}  // namespace kodrix
