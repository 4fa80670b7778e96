#pragma once

#include "main/platform.hpp"
#include "recode/byte_filter.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kodrix {

inline constexpr std::string_view temporary_file_name = "_kodrix_.tmp";

enum class open_mode {
    read,             // the input
    write,            // an output named by the user: created or emptied
    write_temporary,  // "_kodrix_.tmp": created or emptied, never through a symbolic link
};

// Opens the named file, retrying until `wait_seconds` have passed since just
// before the first attempt, with a short pause between attempts. At least one
// attempt is made. When the time is up the run ends with `message`.
int open_with_wait(const std::string& name, open_mode mode, double wait_seconds, std::string_view message);

// A stream of the run: a named file that kodrix opened and closes, or a
// standard stream that it borrows and never closes.
struct run_stream {
    int descriptor;
    bool named;
};

byte_source source_of(run_stream& stream);
byte_sink sink_of(run_stream& stream);

// Closes the output, then the input, each only when it is a named file.
// Returns false when closing the output failed (its data may be lost).
bool close_streams(run_stream input, run_stream output);

// Ends the run when the output would be the input itself: opening it would
// empty the input before it is read.
void refuse_input_as_output(const file_identity& input, const std::string& output_name, open_mode output_mode);

// Ends the run when the standard output is the input file itself and holds
// text (as after `kodrix a.txt >> a.txt`): the run would read what it writes
// and grow the file until the disk is full.
void refuse_input_as_standard_output(const file_identity& input);

// Puts the closed temporary file in the input's place in one rename, so the
// input's name never goes missing. Across file systems the converted text is
// first copied next to the input and that copy renamed over it. When this
// cannot be done the input is unchanged, the converted text stays in the
// temporary file, and the run ends with "Can not replace input file".
// Without an input name the temporary file simply stays.
void replace_in_place(const std::optional<std::string>& input_name, const std::string& output_name,
                      const file_identity& input);

}  // namespace kodrix
