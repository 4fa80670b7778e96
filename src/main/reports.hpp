// What the run has to say about one file, gathered to be printed in the order of the names.
#pragma once

#include "main/failures.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kodrix {

// The name a message gives the standard input.
inline constexpr std::string_view standard_input_label = "(standard input)";

enum class report_stream {
    messages,  // where the "ERROR!" lines go: the standard output unless it carries data
    errors,    // the standard error
};

struct report_line {
    report_stream where;
    std::string text;  // without the line end
};

struct file_report {
    std::vector<report_line> lines;
    bool failed = false;  // the file was not converted (or not read) as asked
    // The standard output is the input's own file: no message goes there.
    bool messages_to_errors = false;
};

// Why a failure happened: the system's error code where it gave one, else
// a reason of kodrix's own.
struct failure_cause {
    int error = 0;
    std::string_view reason = {};
};

// A directory named as an input: where -r would walk it (with -f or
// --info), the reason says so.
failure_cause directory_named(bool walk_possible);

// "ERROR! <message>", then "kodrix: NAME: REASON" on the standard error.
void add_failure(file_report& report, failure what, std::string_view name, failure_cause cause);

// "kodrix: NAME: TEXT" on the standard error, the name as shown_name shows it.
void add_note(file_report& report, std::string_view name, std::string_view text);

// "kodrix: NAME: skipped: REASON"; a skip is no failure.
void add_skip(file_report& report, std::string_view name, std::string_view reason);

// Writes every line, each in one piece, where it belongs.
void print_report(const file_report& report);

}  // namespace kodrix
