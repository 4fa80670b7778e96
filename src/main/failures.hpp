// Every failure a run can end with, and the message each one prints.
#pragma once

#include <string_view>

namespace kodrix {

enum class failure {
    unknown_input_coding,
    unknown_output_coding,
    unknown_option,
    too_many_names,
    cannot_open_table_file,
    cannot_resolve_names,
    cannot_open_input,
    cannot_open_output,
    same_file,
    cannot_read_input,
    cannot_write_output,
    cannot_replace_input,
};

std::string_view message_of(failure what);

// Prints the failure's message as "ERROR! <message>" and ends with exit code 1.
[[noreturn]] void fail(failure what);

}  // namespace kodrix
