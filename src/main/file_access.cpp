// Opening, waiting for and closing the run's files, and reading table files.
#include "main/file_access.hpp"

#include "base/private_file.hpp"
#include "coding/translation_table.hpp"

#include <algorithm>
#include <cstring>

namespace kodrix {

namespace {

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

std::int64_t read_input(void* context, unsigned char* data, std::size_t capacity)
{
    auto& input = *static_cast<input_source*>(context);
    if (input.position < input.start.size()) {
        const std::size_t size = std::min(capacity, input.start.size() - input.position);
        std::memcpy(data, input.start.data() + input.position, size);
        input.position += size;
        return static_cast<std::int64_t>(size);
    }
    if (input.start_failed) {
        return -1;
    }
    const std::int64_t got = read_some(input.stream.descriptor, data, capacity);
    if (got < 0) {
        input.error = last_system_error();
    }
    return got;
}

// The file's own bytes: those of `start` are the same.
std::int64_t read_input_at(void* context, unsigned char* data, std::size_t capacity, std::uint64_t offset)
{
    auto& input = *static_cast<input_source*>(context);
    const std::int64_t got = read_at(input.stream.descriptor, data, capacity, offset);
    if (got < 0) {
        const int error = last_system_error();
        const std::lock_guard<std::mutex> held(*input.placing);
        input.error = error;
    }
    return got;
}

// Small enough that little is left set aside where a run is killed, large
// enough that the file system takes it in one piece.
constexpr std::int64_t reservation_step = 8 * 1024 * 1024;
constexpr std::int64_t placed_reservation_step = 64 * 1024 * 1024;

// Sets the next step aside where the write would pass what is set aside.
void reserve_ahead(reserving_output& output, std::int64_t end)
{
    if (!output.reserving || end <= output.reserved) {
        return;
    }
    // Up to the planned size first; an output that grows past it (-d, -b,
    // UTF-8) then a step at a time, as far as it goes.
    const std::int64_t from = std::max(output.reserved, output.written);
    const std::int64_t limit = from < output.planned ? output.planned : from + reservation_step;
    // Written at places, the planned size goes aside in larger steps: each
    // request holds up the threads' writes while the file system finds the
    // room (and where it clears the room too, as in memory, takes longer).
    const std::int64_t step =
        output.placing != nullptr && from < output.planned ? placed_reservation_step : reservation_step;
    const std::int64_t length = std::min(step, limit - from);
    output.reserving = reserve_space(output.stream.descriptor, static_cast<std::int64_t>(output.base) + from, length);
    if (output.reserving) {
        output.reserved = from + length;
    } else {
        output.refused = true;
    }
}

// Smaller writes gain nothing the call would cost.
constexpr std::size_t least_write_set_aside = 64 * 1024;

void reserve_for_write(reserving_output& output, std::size_t size)
{
    if (output.reserving_each_write && size >= least_write_set_aside) {
        output.reserving_each_write =
            reserve_space(output.stream.descriptor, output.next_write_at, static_cast<std::int64_t>(size));
    }
}

bool write_reserving(void* context, const unsigned char* data, std::size_t size)
{
    auto& output = *static_cast<reserving_output*>(context);
    const auto end = output.written + static_cast<std::int64_t>(size);
    reserve_ahead(output, end);
    reserve_for_write(output, size);
    const int descriptor = output.stream.descriptor;
    std::size_t put = write_until_failure(descriptor, data, size);
    if (put < size && holds_space_ahead(output)) {
        // The space set aside ahead may be what the disk now lacks: it goes
        // back, nothing more is set aside, and the rest is tried once more.
        (void)release_space_past_end(descriptor);
        output.reserving = false;
        output.reserved = 0;
        output.refused = false;
        put += write_until_failure(descriptor, data + put, size - put);
    }
    if (put < size) {
        output.error = last_system_error();
        return false;
    }
    output.written = end;
    output.next_write_at += static_cast<std::int64_t>(size);
    return true;
}

// Written at places, a signal cuts a named output where its bytes stop being
// whole: each piece is noted, and the whole part grows as the pieces meet.
void note_written_place(reserving_output& output, std::uint64_t from, std::uint64_t to)
{
    output.written_past_whole.emplace(from, to);
    for (auto next = output.written_past_whole.find(output.whole_to); next != output.written_past_whole.end();
         next = output.written_past_whole.find(output.whole_to)) {
        output.whole_to = next->second;
        output.written_past_whole.erase(next);
    }
    trim_output_on_signals_at(output.base + output.whole_to);
}

// Writes at a place: the space is set aside and the bookkeeping kept under
// the lock, the bytes written outside it, beside the other threads' writes.
// A failed write is not tried again after giving back the space set aside,
// as in order: that space lies where the other threads are writing (and
// cutting the file at its size could cut off what one has just written).
bool write_reserving_at(void* context, const unsigned char* data, std::size_t size, std::uint64_t offset)
{
    auto& output = *static_cast<reserving_output*>(context);
    const auto end = static_cast<std::int64_t>(offset + size);
    {
        const std::lock_guard<std::mutex> held(*output.placing);
        reserve_ahead(output, end);
        output.written_at_places = true;
    }
    if (!begin_write_at_place()) {
        return false;  // a signal is ending the process
    }
    const std::size_t put = write_at_until_failure(output.stream.descriptor, data, size, output.base + offset);
    const int error = put < size ? last_system_error() : 0;
    {
        const std::lock_guard<std::mutex> held(*output.placing);
        if (put < size) {
            if (offset + put < output.failed_at) {
                output.error = error;
                output.failed_at = offset + put;
            }
        } else {
            output.written = std::max(output.written, end);
            note_written_place(output, offset, offset + size);
        }
    }
    // Only once the write is noted: a signal's handler waits for the writes
    // under way and then cuts where the noted bytes stop being whole, so
    // that it keeps every write it waited for.
    end_write_at_place();
    return put == size;
}

}  // namespace

opened_file open_once(const std::string& name, open_mode mode)
{
    opened_file opened;
    opened.descriptor = attempt_open(name, mode);
    if (opened.descriptor < 0) {
        opened.error = last_system_error();
    }
    return opened;
}

bool still_waiting(std::int64_t start, double wait_seconds)
{
    // Counted in the clock's own ticks: milliseconds cut at both ends could
    // give up to a millisecond before the window is over.
    const std::int64_t elapsed = steady_nanoseconds() - start;
    return wait_seconds * 1e9 > static_cast<double>(elapsed);
}

opened_file open_with_wait(const std::string& name, open_mode mode, double wait_seconds)
{
    const std::int64_t start = steady_nanoseconds();
    for (;;) {
        const opened_file opened = open_once(name, mode);
        if (opened.descriptor >= 0 || !still_waiting(start, wait_seconds)) {
            return opened;
        }
        pause_milliseconds(pause_between_attempts_ms);
    }
}

void read_start(input_source& input, std::size_t size, std::uint64_t size_seen)
{
    // First what the file holds and a byte more, to see whether it grew:
    // a small file's start clears a page or two, not the whole sample's.
    const std::size_t first = size_seen < size ? static_cast<std::size_t>(size_seen) + 1 : size;
    input.start.resize(first);
    filled_read got = read_fully(input.stream.descriptor, input.start.data(), first);
    if (!got.failed && got.size == first && first < size) {
        input.start.resize(size);
        const filled_read rest = read_fully(input.stream.descriptor, input.start.data() + first, size - first);
        got = {first + rest.size, rest.failed};
    }
    input.start.resize(got.size);
    input.start_taken = true;
    input.start_failed = got.failed;
    if (got.failed) {
        input.error = last_system_error();
    }
}

void read_first(input_source& input, std::size_t size)
{
    input.start.resize(size);
    std::size_t have = 0;
    for (int reads = 0; reads < 2; ++reads) {
        const std::int64_t got = read_some(input.stream.descriptor, input.start.data() + have, size - have);
        if (got < 0) {
            input.start_failed = true;
            input.error = last_system_error();
            break;
        }
        have += static_cast<std::size_t>(got);
        const bool half_a_mark = have == 1 && (input.start[0] == 0xFF || input.start[0] == 0xFE);
        if (got == 0 || !half_a_mark) {
            break;
        }
    }
    input.start.resize(have);
    input.start_taken = true;
}

namespace {

// Enough bytes beyond ASCII for the detector; and how much text around each
// of them the sample takes, and at most in all.
constexpr std::size_t enough_non_ascii = 64;
constexpr std::size_t context_bytes = 128;
constexpr std::size_t most_extra_sample = 128 * 1024;
constexpr std::size_t read_ahead_block = 64 * 1024;

// Where the next byte beyond ASCII stands from `from` on, or `size`. Most of
// a file read on past its start is ASCII: it is passed over 32 bytes at a
// time, eight in each word.
std::size_t next_non_ascii(const unsigned char* block, std::size_t from, std::size_t size)
{
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    std::size_t i = from;
    for (; i + 32 <= size; i += 32) {
        std::uint64_t words[4];
        std::memcpy(words, block + i, sizeof words);
        if (((words[0] | words[1] | words[2] | words[3]) & high_bits) != 0) {
            break;
        }
    }
    while (i < size && block[i] < 0x80) {
        ++i;
    }
    return i;
}

// How many bytes beyond ASCII there are, counted only up to `enough`.
std::size_t non_ascii_in(const std::vector<unsigned char>& bytes, std::size_t enough)
{
    std::size_t found = 0;
    for (std::size_t i = next_non_ascii(bytes.data(), 0, bytes.size()); i < bytes.size() && found < enough;
         i = next_non_ascii(bytes.data(), i + 1, bytes.size())) {
        ++found;
    }
    return found;
}

// Adds the text around block[at] to the sample, from and to an ASCII byte so
// that no character is cut; returns where it ended.
std::size_t add_context(std::vector<unsigned char>& sample, const unsigned char* block, std::size_t size,
                        std::size_t at, std::size_t taken_to)
{
    std::size_t from = std::max(at > context_bytes ? at - context_bytes : 0, taken_to);
    while (from > taken_to && block[from] >= 0x80) {
        --from;
    }
    std::size_t to = std::min(at + context_bytes, size);
    while (to < size && block[to - 1] >= 0x80) {
        ++to;
    }
    if (from > taken_to || taken_to == 0) {
        sample.push_back('\n');  // the pieces stand apart, as lines
    }
    sample.insert(sample.end(), block + from, block + to);
    return to;
}

}  // namespace

std::optional<std::vector<unsigned char>> longer_detection_sample(int descriptor,
                                                                  const std::vector<unsigned char>& start,
                                                                  const file_identity& identity)
{
    if (!identity.regular || identity.size <= start.size()) {
        return std::nullopt;
    }
    std::size_t found = non_ascii_in(start, enough_non_ascii);
    if (found >= enough_non_ascii) {
        return std::nullopt;
    }
    std::vector<unsigned char> sample = start;
    std::vector<unsigned char> block(read_ahead_block);
    std::uint64_t offset = start.size();
    while (found < enough_non_ascii && sample.size() < start.size() + most_extra_sample) {
        const std::int64_t got = read_at(descriptor, block.data(), block.size(), offset);
        if (got <= 0) {
            break;  // the end, or a read error the conversion meets in its turn
        }
        const auto size = static_cast<std::size_t>(got);
        std::size_t taken_to = 0;
        for (std::size_t i = next_non_ascii(block.data(), 0, size); i < size && found < enough_non_ascii;
             i = next_non_ascii(block.data(), i + 1, size)) {
            ++found;
            if (i >= taken_to) {
                taken_to = add_context(sample, block.data(), size, i, taken_to);
            }
        }
        offset += size;
    }
    return sample;
}

start_verdict judge_input_start(const input_source& input, const file_identity& identity, coding_search search,
                                vector_level level)
{
    const std::vector<unsigned char>& start = input.start;
    const bool goes_on = start.size() == detection_sample_size;
    const start_verdict told = judge_start(start, goes_on, coding_search::skipped, level);
    if (told.kind != start_kind::ascii && told.kind != start_kind::text) {
        return told;  // empty, binary, or a byte order mark: nothing further decides
    }
    const auto longer = longer_detection_sample(input.stream.descriptor, start, identity);
    if (!longer) {
        // The same sample: only the search is left to do.
        return search == coding_search::skipped || told.kind == start_kind::ascii
                   ? told
                   : seek_coding_of_text(start, goes_on, level);
    }
    return judge_start(*longer, goes_on && longer->size() == start.size(), search, level);
}

byte_source source_of(input_source& input)
{
    const bool placed = input.placing != nullptr && !input.start_failed;
    return byte_source{&input, read_input, placed ? read_input_at : nullptr};
}

byte_sink sink_of(reserving_output& output)
{
    return byte_sink{&output, write_reserving, output.placing != nullptr ? write_reserving_at : nullptr};
}

bool cut_after_failed_write(const reserving_output& output)
{
    if (output.failed_at == no_failed_write) {
        return true;
    }
    // A shared output keeps at least the size it had: what was in it past
    // the failure stays, as under any writer that stopped there.
    const std::uint64_t end = output.base + output.failed_at;
    if (output.shared && end < output.kept_size) {
        const file_identity now = identify_descriptor(output.stream.descriptor);
        return now.size <= output.kept_size || cut_file(output.stream.descriptor, output.kept_size);
    }
    return cut_file(output.stream.descriptor, end);
}

void finish_shared_output(const reserving_output& output)
{
    if (output.shared && output.written_at_places) {
        const std::uint64_t end = std::min(static_cast<std::uint64_t>(output.written), output.failed_at);
        (void)set_write_offset(output.stream.descriptor, output.base + end);
    }
}

bool holds_space_ahead(const reserving_output& output)
{
    return output.reserved > output.written || output.refused;
}

void release_reserved_space(reserving_output& output)
{
    // Only where space may lie past the end: cutting a file at its own size
    // makes ext4 allocate at once what it was still keeping in memory.
    // Where it fails, the bytes are all there and only space stays set aside.
    if (holds_space_ahead(output)) {
        (void)release_space_past_end(output.stream.descriptor);
    }
    output.reserving = false;
    output.reserved = 0;
    output.refused = false;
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
        loaded.error = last_system_error();
        return loaded;
    }
    loaded.bytes.resize(table_file_size);
    const filled_read got = read_fully(descriptor, loaded.bytes.data(), table_file_size);
    loaded.bytes.resize(got.size);
    loaded.status = got.failed ? load_status::read_failed : load_status::okay;
    if (got.failed) {
        loaded.error = last_system_error();
    }
    close_descriptor(descriptor);
    return loaded;
}

}  // namespace kodrix
