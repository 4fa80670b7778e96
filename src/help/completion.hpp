// The bash completion script, its coding letters taken from the registry.
#pragma once

#include <string>

namespace kodrix {

// A script that completes kodrix's options, the output letter after -X for
// every input coding X, and file names.
std::string bash_completion_script();

}  // namespace kodrix
