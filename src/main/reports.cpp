// What the run has to say about one file, gathered to be printed in the order of the names.
#include "main/reports.hpp"

#include "base/fatal_error.hpp"
#include "base/system.hpp"
#include "names/shown_names.hpp"

#include <cerrno>

namespace kodrix {

failure_cause directory_named(bool walk_possible)
{
    return walk_possible ? failure_cause{0, "Is a directory (use -r)"} : failure_cause{EISDIR};
}

// Prints nothing itself: both lines wait in the report until print_report. Setting `failed` is
// what later turns the exit code to 1.
void add_failure(file_report& report, failure what, std::string_view name, failure_cause cause)
{
    std::string message = "ERROR! ";
    message += message_of(what);
    report.lines.push_back({report_stream::messages, std::move(message)});
    // A system error code wins over a reason: {EISDIR} gives the system's text, while {0, "some
    // reason"} gives the reason as written.
    const std::string reason = cause.error != 0 ? system_error_text(cause.error) : std::string(cause.reason);
    add_note(report, name, reason);
    report.failed = true;
}

void add_note(file_report& report, std::string_view name, std::string_view text)
{
    std::string line = "kodrix: ";
    line += shown_name(name);
    line += ": ";
    line += text;
    report.lines.push_back({report_stream::errors, std::move(line)});
}

void add_skip(file_report& report, std::string_view name, std::string_view reason)
{
    std::string text = "skipped: ";
    text += reason;
    add_note(report, name, text);
}

void print_report(const file_report& report)
{
    for (const report_line& line : report.lines) {
        // Lines keep their order in the report; only the stream changes when messages must stay
        // off the standard output.
        if (line.where == report_stream::messages && !report.messages_to_errors) {
            print_message(line.text);
        } else {
            print_error_line(line.text);
        }
    }
}

}  // namespace kodrix
