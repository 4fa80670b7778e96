// A reader thread that reads ahead and a writer thread that writes behind.
#pragma once

#include "base/byte_stream.hpp"
#include "base/page_buffer.hpp"
#include "base/system.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kodrix {

// Work done on each block in a thread of its own, so that it overlaps the
// conversion of the blocks around it: once a block is read, or just before a
// buffer is written. Its context must outlive the thread.
struct block_work {
    void* context = nullptr;
    void (*apply)(void* context, unsigned char* data, std::size_t size) = nullptr;
};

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

    write_behind(const byte_sink& sink, std::size_t buffer_size, int buffer_count, block_work work = {});
    ~write_behind();  // writes what was handed over, then stops the thread
    write_behind(const write_behind&) = delete;
    write_behind& operator=(const write_behind&) = delete;

    // Set before the thread starts and only read while it runs.
    byte_sink sink;
    block_work work;
    std::vector<page_buffer> buffers;  // all of them, freed when the thread has ended

    std::mutex lock;
    std::condition_variable full_changed;   // a buffer handed over, or the writing stopping: for the thread
    std::condition_variable empty_changed;  // a buffer written: for those who fill them
    std::deque<full_buffer> full;           // guarded by `lock`: handed over, not yet written
    std::vector<unsigned char*> empty;      // guarded by `lock`: written, free to fill
    // Their sizes, set under `lock`, for a wait to spin on before it sleeps.
    std::atomic<std::size_t> full_count = 0;
    std::atomic<std::size_t> empty_count = 0;
    bool failed = false;                 // guarded by `lock`
    std::atomic<bool> stopping = false;  // set under `lock`
    // Last: the thread starts once every member above is there, and is joined
    // (in the destructor) before any of them ends.
    std::thread writer;
};

// The reading side: a thread reads the source into the next empty block while
// the blocks before are converted. It stops after the end or a failed read,
// and when it is destroyed.
struct read_ahead {
    struct filled_block {
        unsigned char* data;
        std::int64_t size;  // as the source's read returned it: 0 at the end, -1 on an error
    };

    read_ahead(const byte_source& source, std::size_t block_size, int block_count, block_work work = {});
    ~read_ahead();
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;

    // Set before the thread starts and only read while it runs.
    byte_source source;
    std::size_t block_size;
    block_work work;
    std::vector<page_buffer> blocks;  // all of them, freed when the thread has ended

    std::mutex lock;
    std::condition_variable changed;    // signalled under `lock` whenever a member below changes
    std::deque<filled_block> filled;    // guarded by `lock`: read, in order, not yet taken
    std::vector<unsigned char*> empty;  // guarded by `lock`: given back, free to read into
    // Their sizes, set under `lock`, for a wait to spin on before it sleeps.
    std::atomic<std::size_t> filled_count = 0;
    std::atomic<std::size_t> empty_count = 0;
    std::atomic<bool> stopping = false;  // set under `lock`
    // Last, as in write_behind.
    std::thread reader;
};

// Whether the thread runs: where its buffers or the thread itself could not
// be had, it does not, and nothing may be asked of it but its end.
bool started(const read_ahead& ahead);
bool started(const write_behind& behind);

// The next block in the order read, waiting until it is there. After a block
// of size 0 or -1 no further one comes.
read_ahead::filled_block next_block(read_ahead& ahead);

// Gives a block back to be read into again.
void give_back(read_ahead& ahead, unsigned char* block);

// An empty buffer of the size the writer was made with, waiting until the
// thread frees one.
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
