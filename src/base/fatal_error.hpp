// The one way a run ends after an error (a line on the standard output, exit 1), and warnings.
#pragma once

#include <string_view>

namespace kodrix {

// Writes "ERROR! <message>\n" to the standard output (or to where
// send_messages_to has sent the messages) and ends the process with exit
// code 1. Only the run sequence decides when this happens.
[[noreturn]] void fatal_error(std::string_view message);

// Writes "kodrix: <text>\n" to the standard error, for what the run reports
// and goes on after.
void print_warning(std::string_view text);

// Writes the line and a line end where the messages go (the standard output,
// or where send_messages_to has sent them), in one piece.
void print_message(std::string_view line);

// Writes the line and a line end to the standard output, in one piece;
// false when it could not.
bool print_output_line(std::string_view line);

// Writes the line and a line end to the standard error, in one piece.
void print_error_line(std::string_view line);

// From now on the messages go to `descriptor`: the standard error, when the
// standard output is a file a message must not be written into.
void send_messages_to(int descriptor);

}  // namespace kodrix
