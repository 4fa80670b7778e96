#include "main/file_access.hpp"

#include "main/fatal_error.hpp"

#include <vector>

namespace kodrix {

namespace {

constexpr int pause_between_attempts_ms = 10;

int attempt_open(const std::string& name, open_mode mode)
{
    switch (mode) {
    case open_mode::read:
        return open_for_reading(name);
    case open_mode::write:
        return open_for_writing(name);
    case open_mode::write_temporary:
        return open_for_writing_no_follow(name);
    }
    return -1;
}

std::int64_t read_stream(void* context, unsigned char* data, std::size_t capacity)
{
    return read_some(static_cast<run_stream*>(context)->descriptor, data, capacity);
}

bool write_stream(void* context, const unsigned char* data, std::size_t size)
{
    return write_all(static_cast<run_stream*>(context)->descriptor, data, size);
}

bool copy_file_contents(int from, int to)
{
    std::vector<unsigned char> block(filter_block_size);  // a rare path: no need to align
    for (;;) {
        const std::int64_t got = read_some(from, block.data(), block.size());
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!write_all(to, block.data(), static_cast<std::size_t>(got))) {
            return false;
        }
    }
}

// The rename could not cross file systems: copy the converted text into a new
// file in the input's directory, then rename that over the input.
bool replace_across_file_systems(const std::string& input_name, const std::string& temporary_name,
                                 const file_identity& input)
{
    std::string copy_name;
    const int copy = create_file_beside(input_name, copy_name);
    if (copy < 0) {
        return false;
    }
    const int source = open_for_reading(temporary_name);
    bool copied = source >= 0 && copy_file_contents(source, copy);
    if (source >= 0) {
        close_descriptor(source);
    }
    copied = copied && copy_owner_and_permissions(copy, input);
    copied = close_descriptor(copy) && copied;
    if (!copied || rename_over(copy_name, input_name) != rename_outcome::done) {
        remove_file(copy_name);
        return false;
    }
    remove_file(temporary_name);
    return true;
}

}  // namespace

int open_with_wait(const std::string& name, open_mode mode, double wait_seconds, std::string_view message)
{
    const std::int64_t start = steady_milliseconds();
    for (;;) {
        const int descriptor = attempt_open(name, mode);
        if (descriptor >= 0) {
            return descriptor;
        }
        const std::int64_t elapsed = steady_milliseconds() - start;
        if (!(wait_seconds * 1000.0 > static_cast<double>(elapsed))) {
            fatal_error(message);
        }
        pause_milliseconds(pause_between_attempts_ms);
    }
}

byte_source source_of(run_stream& stream)
{
    return byte_source{&stream, read_stream};
}

byte_sink sink_of(run_stream& stream)
{
    return byte_sink{&stream, write_stream};
}

bool close_streams(run_stream input, run_stream output)
{
    bool output_closed = true;
    if (output.named) {
        output_closed = close_descriptor(output.descriptor);
    }
    if (input.named) {
        close_descriptor(input.descriptor);
    }
    return output_closed;
}

void refuse_input_as_output(const file_identity& input, const std::string& output_name, open_mode output_mode)
{
    const file_identity output =
        output_mode == open_mode::write_temporary ? identify_name_itself(output_name) : identify_name(output_name);
    if (input.regular && output.regular && same_file(input, output)) {
        fatal_error("Input and output are the same file");
    }
}

void refuse_input_as_standard_output(const file_identity& input)
{
    const file_identity output = identify_descriptor(standard_output_descriptor);
    if (input.regular && output.regular && same_file(input, output) && input.size > 0) {
        fatal_error("Input and output are the same file");
    }
}

void replace_in_place(const std::optional<std::string>& input_name, const std::string& output_name,
                      const file_identity& input)
{
    if (!input_name) {
        return;
    }
    switch (rename_over(output_name, *input_name)) {
    case rename_outcome::done:
        return;
    case rename_outcome::other_file_system:
        if (replace_across_file_systems(*input_name, output_name, input)) {
            return;
        }
        break;
    case rename_outcome::failed:
        break;
    }
    fatal_error("Can not replace input file");
}

}  // namespace kodrix
