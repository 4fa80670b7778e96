#pragma once

#include "recode/translation_table.hpp"

#include <cstddef>
#include <cstdint>

namespace kodrix {

struct filter_settings {
    int eol_mode = 0;          // 0 keep, 1 Unix (drop every CR), 2 DOS (every LF as CR LF)
    int tab_mode = 0;          // 0 none, 1 leading blanks to tabs, 2 leading tabs to blanks
    std::int32_t tab_width = 0;  // the conversions act only when it is above 0
};

// What the filter carries from one byte to the next, across block boundaries.
struct filter_state {
    bool at_line_start = true;     // still inside the leading whitespace of the line
    std::int64_t blank_count = 0;  // leading blanks held back for an incomplete tab group
};

// Where the filter's bytes come from and go to. read returns the count of bytes
// it put into `data` (at most `capacity`), 0 at the end, -1 on an error; write
// returns false on an error.
struct byte_source {
    void* context;
    std::int64_t (*read)(void* context, unsigned char* data, std::size_t capacity);
};
struct byte_sink {
    void* context;
    bool (*write)(void* context, const unsigned char* data, std::size_t size);
};

// Output collected between two writes to the sink. Once a write has failed,
// every later byte is discarded and `failed` stays set.
struct filter_output {
    byte_sink sink;
    unsigned char* buffer;
    std::size_t capacity;
    std::size_t used = 0;
    bool failed = false;
};

void flush_output(filter_output& out);

// Converts one block of already recoded bytes. The block may end anywhere: in
// the middle of the leading whitespace, between a CR and its LF, or inside a
// tab group; the state carries what the next block needs.
void filter_block(filter_state& state, const filter_settings& settings, const unsigned char* data,
                  std::size_t size, filter_output& out);

// Ends the input: blanks still held back for an incomplete group are written.
void filter_finish(filter_state& state, filter_output& out);

enum class filter_outcome { completed, read_failed, write_failed };

inline constexpr std::size_t filter_block_size = 128 * 1024;

// The whole conversion: each block read is recoded through `table`, converted
// and written to the sink before the next read, so a pipe sees every line as
// soon as it has been read. Memory is constant whatever the input.
filter_outcome filter_stream(const byte_source& source, const byte_sink& sink, const byte_table& table,
                             const filter_settings& settings);

}  // namespace kodrix
