// The one way a run ends after an error (a line on the standard output, exit 1), and warnings.
#include "base/fatal_error.hpp"

#include "base/system.hpp"

#include <string>

namespace kodrix {

namespace {

int message_descriptor = standard_output_descriptor;

bool write_line(int descriptor, std::string_view text)
{
    std::string line(text);
    line += '\n';
    return write_text(descriptor, line);
}

}  // namespace

void send_messages_to(int descriptor)
{
    message_descriptor = descriptor;
}

// Nothing more can be reported where a message cannot be written; the exit
// code still tells.
void print_message(std::string_view line)
{
    (void)write_line(message_descriptor, line);
}

void print_error_line(std::string_view line)
{
    (void)write_line(standard_error_descriptor, line);
}

bool print_output_line(std::string_view line)
{
    return write_line(standard_output_descriptor, line);
}

void print_warning(std::string_view text)
{
    std::string line = "kodrix: ";
    line += text;
    print_error_line(line);
}

void fatal_error(std::string_view message)
{
    std::string line = "ERROR! ";
    line += message;
    print_message(line);
    end_process(1);
}

}  // namespace kodrix
