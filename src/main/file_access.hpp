// Opening, waiting for, closing and replacing the run's files.
#pragma once

#include "base/byte_stream.hpp"
#include "base/system.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kodrix {

inline constexpr std::string_view temporary_file_name = "_kodrix_.tmp";

enum class open_mode {
    read,             // the input
    write,            // an output named by the user: created or emptied
    write_temporary,  // "_kodrix_.tmp": created or emptied, never through a symbolic link
};

// Opens the named file, retrying until `wait_seconds` have passed since just
// before the first attempt, with a short pause between attempts. At least one
// attempt is made. Returns the descriptor, or -1 when the time is up.
int open_with_wait(const std::string& name, open_mode mode, double wait_seconds);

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

// Whether opening the output would empty the input before it is read.
bool output_is_input(const file_identity& input, const std::string& output_name, open_mode output_mode);

// Whether the standard output is the input file itself and holds text (as
// after `kodrix a.txt >> a.txt`): the run would read what it writes and grow
// the file until the disk is full.
bool standard_output_is_input(const file_identity& input);

// Puts the closed temporary file in the input's place in one rename, so the
// input's name never goes missing. Across file systems the converted text is
// first copied next to the input and that copy renamed over it. Returns false
// when this cannot be done: the input is then unchanged and the converted
// text stays in the temporary file.
bool replace_in_place(const std::string& input_name, const std::string& temporary_name,
                      const file_identity& input);

enum class load_status { okay, cannot_open, read_failed };

struct loaded_table_file {
    load_status status = load_status::okay;
    std::vector<unsigned char> bytes;  // as far as they could be read, at most 255
};

// Reads the first 255 bytes of a coding table file (fewer when it is shorter).
loaded_table_file load_table_file(const std::string& name);

}  // namespace kodrix
