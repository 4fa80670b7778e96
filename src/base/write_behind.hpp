// A writer thread that writes full buffers while the next ones are filled.
#pragma once

#include "base/byte_stream.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kodrix {

// The filling side hands over a full buffer and gets an empty one back; the
// thread writes the full ones in the order they came. After a failed write
// nothing more is written, and the filling side learns of it at its next hand
// over. The thread takes no asynchronous signal: they stay with the thread
// that started it, whose handlers expect them there.
struct write_behind {
    struct full_buffer {
        unsigned char* data;
        std::size_t size;
    };

    write_behind(const byte_sink& sink, std::size_t buffer_size, int buffer_count);
    ~write_behind();  // writes what was handed over, then stops the thread
    write_behind(const write_behind&) = delete;
    write_behind& operator=(const write_behind&) = delete;

    byte_sink sink;
    std::size_t buffer_size;
    std::vector<unsigned char*> buffers;  // all of them, to be freed at the end

    std::mutex lock;
    std::condition_variable changed;
    std::deque<full_buffer> full;
    std::vector<unsigned char*> empty;
    bool failed = false;
    bool stopping = false;
    std::thread writer;
};

// An empty buffer of `buffer_size` bytes, waiting until the thread frees one.
unsigned char* take_empty_buffer(write_behind& behind);

// Queues `size` bytes of `data` (a buffer taken from `behind`) for writing and
// returns an empty buffer in its place.
unsigned char* hand_over(write_behind& behind, unsigned char* data, std::size_t size);

// Whether a write has failed so far.
bool writing_failed(write_behind& behind);

// Waits until every buffer handed over is written (or dropped after a
// failure); returns false when a write failed.
bool finish_writing(write_behind& behind);

}  // namespace kodrix
