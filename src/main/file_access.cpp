// Opening, waiting for and closing the run's files, and reading table files.
#include "main/file_access.hpp"

#include "recode/translation_table.hpp"

namespace kodrix {

namespace {

constexpr int pause_between_attempts_ms = 10;

int attempt_open(const std::string& name, open_mode mode)
{
    switch (mode) {
    case open_mode::read:
        return open_for_reading(name);
    case open_mode::read_without_blocking:
        return open_for_reading_without_blocking(name);
    case open_mode::write:
        return open_for_writing(name);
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

bool output_is_input(const file_identity& input, const std::string& output_name)
{
    const file_identity output = identify_name(output_name);
    return input.regular && output.regular && same_file(input, output);
}

bool standard_output_is_input(const file_identity& input)
{
    const file_identity output = identify_descriptor(standard_output_descriptor);
    return input.regular && output.regular && same_file(input, output);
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
