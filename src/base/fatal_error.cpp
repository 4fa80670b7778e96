// The one way a run ends after an error (a line on the standard output, exit 1), and warnings.
#include "base/fatal_error.hpp"

#include "base/system.hpp"

#include <string>

namespace kodrix {

namespace {

int message_descriptor = standard_output_descriptor;

}  // namespace

void send_messages_to(int descriptor)
{
    message_descriptor = descriptor;
}

void print_warning(std::string_view text)
{
    std::string line = "kodrix: ";
    line += text;
    line += '\n';
    (void)write_all(standard_error_descriptor, reinterpret_cast<const unsigned char*>(line.data()), line.size());
}

void fatal_error(std::string_view message)
{
    std::string line = "ERROR! ";
    line += message;
    line += '\n';
    // Nothing more can be reported if this write fails; the exit code still is.
    (void)write_all(message_descriptor, reinterpret_cast<const unsigned char*>(line.data()), line.size());
    end_process(1);
}

}  // namespace kodrix
