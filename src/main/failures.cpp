// Every failure a run can end with, and the message each one prints.
#include "main/failures.hpp"

#include "base/fatal_error.hpp"

#include <array>
#include <cstddef>

namespace kodrix {

namespace {

struct failure_message {
    failure what;
    std::string_view message;
};

// In the order of the enum, so that a failure is its own index; the texts are
// what users and their scripts have always seen, spelling included.
constexpr std::array<failure_message, 12> failure_messages = {{
    {failure::unknown_input_coding, "Unknown input coding"},
    {failure::unknown_output_coding, "Unknown output coding"},
    {failure::unknown_option, "Unknown option"},
    {failure::too_many_names, "Too many file names"},
    {failure::cannot_open_table_file, "Can not open coding table file"},
    {failure::cannot_resolve_names, "Can not resolve file path, name or extention"},
    {failure::cannot_open_input, "Can not open input file"},
    {failure::cannot_open_output, "Can not open output file"},
    {failure::same_file, "Input and output are the same file"},
    {failure::cannot_read_input, "Can not read input file"},
    {failure::cannot_write_output, "Can not write output file"},
    {failure::cannot_replace_input, "Can not replace input file"},
}};

constexpr bool messages_in_enum_order()
{
    for (std::size_t i = 0; i < failure_messages.size(); ++i) {
        if (static_cast<std::size_t>(failure_messages[i].what) != i) {
            return false;
        }
    }
    return true;
}
static_assert(messages_in_enum_order());

}  // namespace

std::string_view message_of(failure what)
{
    return failure_messages[static_cast<std::size_t>(what)].message;
}

void fail(failure what)
{
    fatal_error(message_of(what));
}

}  // namespace kodrix
