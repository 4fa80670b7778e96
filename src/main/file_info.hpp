// --info: what a file is (its coding, line ends, byte order mark and indentation), converting nothing.
#pragma once

#include "main/conversion.hpp"

namespace kodrix {

// Reads the opened input to its end and makes its --info line; the input is
// only read, then closed.
conversion_result describe_input(const conversion_job& job, job_input input, const conversion_context& context);

}  // namespace kodrix
