// Opening, waiting for and closing the run's files, and reading table files.
#pragma once

#include "base/byte_stream.hpp"
#include "base/system.hpp"
#include "coding/coding_detector.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kodrix {

// The name the in-place mode gives its output where the design of the
// command line needs one: in the `*` resolution, and as the file that -f
// without an input name leaves in the current directory.
inline constexpr std::string_view temporary_file_name = "_kodrix_.tmp";

enum class open_mode {
    read,                   // the input
    read_without_blocking,  // the input of the in-place mode, which may turn out to be a FIFO
    write,                  // an output named by the user: created or emptied
};

// The pause between two attempts to open a file that is not there yet.
inline constexpr int pause_between_attempts_ms = 10;

struct opened_file {
    int descriptor = -1;  // -1: not opened
    int error = 0;        // why the last attempt failed
};

// One attempt to open the named file.
opened_file open_once(const std::string& name, open_mode mode);

// Opens the named file, retrying until `wait_seconds` have passed since just
// before the first attempt, with a short pause between attempts. At least one
// attempt is made.
opened_file open_with_wait(const std::string& name, open_mode mode, double wait_seconds);

// Whether a file first tried at `start` (steady_nanoseconds) is tried again.
bool still_waiting(std::int64_t start, double wait_seconds);

// A stream of the run: a named file that kodrix opened and closes, or a
// standard stream that it borrows and never closes.
struct run_stream {
    int descriptor;
    bool named;
};

// The input as the filter reads it: first the bytes already read from its
// start (where -A had to look at them), then the rest of the stream.
struct input_source {
    run_stream stream;
    std::vector<unsigned char> start;
    std::size_t position = 0;
    bool start_taken = false;   // `start` holds what was read of it
    bool start_failed = false;  // the read of the start ended in an error, reported in its turn
    int error = 0;              // why a read failed
    // Given (a regular file kodrix opened itself, read from its start), the
    // source also reads at any place, from several threads, which take this
    // lock to set `error`.
    std::mutex* placing = nullptr;
};

// Reads the first `size` bytes of the input (all of a shorter one) into
// `start`; `size_seen` is what the file was seen to hold, if known.
void read_start(input_source& input, std::size_t size, std::uint64_t size_seen = UINT64_MAX);

// Reads into `start` what one read of the input gives, at most `size`
// bytes: the start of a pipe, which may have no more yet. Where that read
// ends inside a UTF-16 mark, one more.
void read_first(input_source& input, std::size_t size);

byte_source source_of(input_source& input);

// Where the start of a regular file holds too few bytes beyond ASCII to tell
// its coding (a long ASCII text with one line of Cyrillic at its end), the
// start followed by the text around each such byte further on, as far as the
// whole file, read without moving the file's position; else none, and the
// start alone is the sample (not copied: the copy would stay in the run's
// memory). A pipe is never read ahead, so that it streams.
std::optional<std::vector<unsigned char>> longer_detection_sample(int descriptor,
                                                                  const std::vector<unsigned char>& start,
                                                                  const file_identity& identity);

// What the input's start is, read already into `start`: where the start of
// a regular file holds too little beyond ASCII, the longer sample decides.
// Binary data and a byte order mark are told by the start alone.
start_verdict judge_input_start(const input_source& input, const file_identity& identity, coding_search search,
                                vector_level level);

// The run's output, whose disk space may be set aside a step ahead of the
// writes: the file system then finds room for a step at once rather than for
// each page written, which took a third off the time of the writes of a
// large file on ext4, and more where the output overwrites an old file.
// Space is set aside up to `planned` bytes, the input's size, and past it
// only once the output has grown past it, so that a run whose output is no
// larger than its input never holds space its bytes will not need. What is
// set aside past the end goes back with
// release_reserved_space, so the file ends as it would have without, also
// where the file system refused a request after taking part of it; a write
// that fails while space is set aside gives it back and is tried once more.
// A run killed before the end leaves at most one step set aside (written at
// places, the steps are larger up to the planned size).
inline constexpr std::uint64_t no_failed_write = UINT64_MAX;

struct reserving_output {
    run_stream stream;
    bool reserving = false;  // stops at the first refusal of the file system, and at `planned`
    std::int64_t planned = 0;
    std::int64_t written = 0;
    std::int64_t reserved = 0;  // space is set aside up to here
    bool refused = false;       // a request failed, and may have set aside part of what it asked
    int error = 0;              // why a write failed
    // A standard output that is a regular file, shared with the caller and
    // whoever else writes to it: each large write's own bytes are set aside
    // just before it, where it lands, and nothing more. Another writer's
    // bytes only move kodrix's later, over space set aside before them, so
    // nothing is left set aside past the end to be given back (cutting a
    // shared file could cut another writer's bytes); only a write that
    // fails part of the way (a size limit) may leave its own rest set aside.
    bool reserving_each_write = false;
    std::int64_t next_write_at = 0;
    // Given (a regular file kodrix opened itself, written from its start),
    // the sink also writes at any place, from several threads, which take
    // this lock for everything above; `written` is then the farthest end.
    std::mutex* placing = nullptr;
    std::uint64_t failed_at = no_failed_write;  // the first byte a write at a place did not write
    // Written at places: the end of the bytes all written from the start,
    // and the pieces written past it, each start with its end.
    std::uint64_t whole_to = 0;
    std::map<std::uint64_t, std::uint64_t> written_past_whole = {};
    // A standard output that is a regular file, written at places: the
    // output's first byte goes to `base`, the file's offset when the run
    // began; it is never cut below `kept_size`, the size it had then; and
    // its offset is left at the end of what was written.
    bool shared = false;
    std::uint64_t base = 0;
    std::uint64_t kept_size = 0;
    bool written_at_places = false;  // else every write moved the offset itself
};

// A shared output's offset is left where writes in order would have left
// it: past the last byte written, or where a write failed.
void finish_shared_output(const reserving_output& output);

// Whether space may lie set aside past what was written.
bool holds_space_ahead(const reserving_output& output);

byte_sink sink_of(reserving_output& output);

// After writes at places of which one failed, the file is cut where that one
// stopped: it keeps the bytes before it, as writes in order would have.
bool cut_after_failed_write(const reserving_output& output);
void release_reserved_space(reserving_output& output);

// Closes the output, then the input, each only when it is a named file.
// Returns false when closing the output failed (its data may be lost).
bool close_streams(run_stream input, run_stream output);

// Whether opening the named output would empty the input before it is read.
bool output_is_input(const file_identity& input, const std::string& output_name);

// Whether the standard output is the input's own regular file (as after
// `kodrix a.txt >> a.txt`).
bool standard_output_is_input(const file_identity& input);

enum class load_status { okay, cannot_open, read_failed };

struct loaded_table_file {
    load_status status = load_status::okay;
    std::vector<unsigned char> bytes;  // as far as they could be read, at most 255
    int error = 0;                     // why it could not be opened or read
};

// Reads the first 255 bytes of a coding table file (fewer when it is shorter).
loaded_table_file load_table_file(const std::string& name);

}  // namespace kodrix
