// One whole run of kodrix over its command line, step by step.
#pragma once

namespace kodrix {

// Returns the exit code, or ends the process itself after the usage text, the
// help text or a failure.
int run_kodrix(int argc, const char* const* argv);

}  // namespace kodrix
