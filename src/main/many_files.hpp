// Many files converted side by side, their messages printed in the order of the names.
#pragma once

#include "main/conversion.hpp"
#include "main/file_walk.hpp"

#include <deque>
#include <vector>

namespace kodrix {

// The work on one opened input: a conversion, or a look at what it is.
using file_work = conversion_result (*)(const conversion_job& job, job_input input, const conversion_context& context);

// Works on every name with as many files at once as there are names or
// usable processors, whichever is fewer; a file that cannot be opened yet
// waits for -w without holding up the others. Pending replacements are
// flushed in batches and named in order. Each file's output line and
// messages are printed in the order of the names, once it is complete.
// Returns the exit code: 1 when any file failed.
int work_on_names(const std::deque<walked_name>& names, output_kind output, file_work work,
                  const conversion_context& context);

}  // namespace kodrix
