// What a conversion says of its file: -v's line of what was found and done, and the characters the output lacks.
#pragma once

#include "base/vector_level.hpp"
#include "coding/coding_detector.hpp"
#include "coding/coding_stages.hpp"
#include "coding/codings.hpp"
#include "main/arguments.hpp"

#include <string>

namespace kodrix {

// -v: the coding steps as they acted (with the coding found), then the line
// ends and the indentation, e.g. "K -> U, CR LF -> LF".
std::string describe(const run_settings& settings, const start_verdict& verdict);

// The line and column of the first character the coding lacks, from the
// file's bytes before it (its position in the file stays); a byte order
// mark at the start takes no column. Left unplaced where a read fails.
void place_in_file(int descriptor, stage_tally& tally, vector_level level);

// What the input stage could not take, e.g. "17 characters not in D passed
// through as UTF-8, the first at line 3, column 12".
std::string describe_lacking(const stage_tally& tally, coding output, bool transliterated);

}  // namespace kodrix
