// Opening, waiting for, closing and replacing the run's files.
#include "main/file_access.hpp"

#include "recode/byte_filter.hpp"
#include "recode/translation_table.hpp"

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

int open_with_wait(const std::string& name, open_mode mode, double wait_seconds)
{
    const std::int64_t start = steady_milliseconds();
    for (;;) {
        const int descriptor = attempt_open(name, mode);
        if (descriptor >= 0) {
            return descriptor;
        }
        const std::int64_t elapsed = steady_milliseconds() - start;
        if (!(wait_seconds * 1000.0 > static_cast<double>(elapsed))) {
            return -1;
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

bool output_is_input(const file_identity& input, const std::string& output_name, open_mode output_mode)
{
    const file_identity output =
        output_mode == open_mode::write_temporary ? identify_name_itself(output_name) : identify_name(output_name);
    return input.regular && output.regular && same_file(input, output);
}

bool standard_output_is_input(const file_identity& input)
{
    const file_identity output = identify_descriptor(standard_output_descriptor);
    return input.regular && output.regular && same_file(input, output) && input.size > 0;
}

bool replace_in_place(const std::string& input_name, const std::string& temporary_name, const file_identity& input)
{
    switch (rename_over(temporary_name, input_name)) {
    case rename_outcome::done:
        return true;
    case rename_outcome::other_file_system:
        return replace_across_file_systems(input_name, temporary_name, input);
    case rename_outcome::failed:
        break;
    }
    return false;
}

loaded_table_file load_table_file(const std::string& name)
{
    loaded_table_file loaded;
    const int descriptor = open_for_reading(name);
    if (descriptor < 0) {
        loaded.status = load_status::cannot_open;
        return loaded;
    }
    // Like one fread of 255 bytes: keep reading until 255 bytes, the end or
    // an error.
    loaded.bytes.resize(table_file_size);
    std::size_t filled = 0;
    while (filled < table_file_size) {
        const std::int64_t got = read_some(descriptor, loaded.bytes.data() + filled, table_file_size - filled);
        if (got < 0) {
            loaded.status = load_status::read_failed;
        }
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    loaded.bytes.resize(filled);
    close_descriptor(descriptor);
    return loaded;
}

}  // namespace kodrix
