/*
 * Turns a fatal error into a thrown exception that carries the message.
 */
#include "main/fatal_error.hpp"

#include "fuzz_support.hpp"

namespace kodrix {

void fatal_error(std::string_view message)
{
    throw kodrix_fuzz::fatal_exit{std::string(message)};
}

}  // namespace kodrix
