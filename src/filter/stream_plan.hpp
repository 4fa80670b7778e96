// Where each step of the stream runs and which buffers it needs: decided once,
// before the first read, from the recoding, the settings and the flow.
#pragma once

#include "coding/coding_stages.hpp"
#include "filter/filter_settings.hpp"

#include <cstddef>
#include <cstdint>

namespace kodrix {

// How blocks go from the source through the filter to the sink.
enum class block_flow {
    in_turn,          // each block is read, converted and written before the next read
    threaded,         // a reader thread reads ahead and a writer thread writes behind
                      // while a block is converted; reads then go on for a few blocks
                      // after a write has failed, so only for inputs whose reads take
                      // nothing from anyone and never wait (regular files)
    written_behind,   // each block is read and converted in turn while a writer
                      // thread writes behind: where two processors would have to
                      // share three threads; for the same inputs as threaded
    many_converters,  // blocks cut after a line feed are converted by several
                      // threads at once, each writing its output at its place
                      // or in its turn, in the order read; for the same inputs
                      // as threaded, where the processors are there for it
};

// The flow; for many_converters, how many threads convert, and whether each
// writes its blocks' output itself at its place in the output (the sink can
// write at places), and reads its blocks itself (the source can read at
// places), beside the others.
struct stream_flow {
    block_flow flow = block_flow::in_turn;
    int converters = 0;
    bool placed_writes = false;
    bool placed_reads = false;
    // In turn, the block read where it is not filter_block_size (0): for a
    // regular file shorter than that, the smaller block it fits in with
    // room to see its end, so that a small file's run takes no more memory
    // than it needs; for a large regular file on one processor, a larger
    // block, so that fewer reads and writes come between the conversions.
    std::size_t in_turn_block = 0;
    // Many converters that read at places decode a UTF-16 input and encode a
    // UTF-16 output themselves, each its own blocks: work that is shared out
    // as the UTF-8 stages' is.
    bool codes_utf16 = false;

    constexpr stream_flow(block_flow chosen = block_flow::in_turn, int converting_threads = 3, bool writes = false,
                          bool reads = false)
        : flow(chosen),
          converters(chosen == block_flow::many_converters ? converting_threads : 0),
          placed_writes(chosen == block_flow::many_converters && writes),
          placed_reads(chosen == block_flow::many_converters && reads)
    {
    }
};

inline constexpr std::size_t filter_block_size = 128 * 1024;
// In turn on one processor: the block of the line rules and a table, and
// the smaller one where a UTF-8 stage writes up to three times its block,
// so that the run stays within 4 MiB.
inline constexpr std::size_t one_processor_block_size = 1024 * 1024;
inline constexpr std::size_t one_processor_staged_block_size = 512 * 1024;

// A file system writes pieces of pages, and pages in small groups, at a
// cost of their own: the page cache holds a file in pieces as large as the
// bounds of the writes allow, and each piece costs its write (and later
// its reader). Writes from bound to bound of 64 KiB instead of 4 KiB took
// 0.86 of the time of a bare copy in pieces of 392 KiB, and 0.90 in pieces
// of some 1 MiB, the output then read back in 0.93.
inline constexpr std::size_t large_write_bound = 64 * 1024;

// The smallest regular file that is read and written by threads of their
// own: a shorter one is done before the threads would have started.
inline constexpr std::uint64_t smallest_threaded_input = 1024 * 1024;

// A regular file is read ahead by one thread and written behind by another:
// its reads never wait and take nothing from anyone, so the few reads that
// may follow a failed write are harmless. Where two processors or one are
// there for three threads, the reads are made in turn with the conversion
// instead: fewer threads to take turns, and the block just read is still in
// the cache of the processor that converts it. A pipe or a terminal is read
// only after each write, so that kodrix never waits for input that it could
// not write.
// With four processors or more, the blocks are converted by as many threads
// as are left beside the reading and the writing one, up to three: more
// gain nothing against the writes. `placed_writes`, `placed_reads`: the
// output can be written, the input read, at places, so the converters may do
// it themselves; where both can, from two processors on, one converter for
// each processor, up to three.
stream_flow flow_for_input(bool regular_file, std::uint64_t size, int usable_processors, bool placed_writes = false,
                           bool placed_reads = false);

// Where the UTF-8 stages write: into a block of their own (UTF-8 may be
// longer) that the line rules then take, or, where the line rules change no
// byte, straight into the output buffer.
enum class stage_site { none, own_block, output_buffer };

// Where the table alone recodes (with stages, they apply it): in the block
// where it was read, in the reader thread or the converting one, or in the
// writer thread just before each buffer is written, where that gives the
// same bytes (a table that keeps CR, LF, TAB and blank) and no reader thread
// takes a share of the work.
enum class table_site { none, reader_thread, converting_thread, writer_thread };

struct stream_plan {
    bool reader_thread = false;
    bool writer_thread = false;
    std::size_t block_size = 0;   // of each read
    int read_blocks = 0;          // the reader thread's: one in its hands, one in ours, one ready
    std::size_t input_block = 0;  // our own block to read into, without a reader thread
    stage_site stages = stage_site::none;
    std::size_t staged_block = 0;  // the stages' own block
    table_site table = table_site::none;
    std::size_t output_buffer = 0;     // our own, without a writer thread
    std::size_t writer_buffer = 0;     // each of the writer thread's
    int writer_buffers = 0;            // one filling while the other is written
    bool write_each_block = false;     // in turn: a block's bytes go out before the next read
    int converters = 0;                // threads converting at once, or 0: the stream's own thread converts
    bool placed_writes = false;        // the converters write their output at its place, else each in its turn
    std::size_t converter_buffer = 0;  // each converter's own, large enough for most blocks' output
    bool placed_reads = false;         // the converters read their blocks at their places
    // Every write but the last ends where the output reaches a multiple of
    // this many bytes, the rest going out with the next (0: each write takes
    // all there is): for a large regular file, in every flow.
    std::size_t write_bound = 0;
};

// Blocks can be converted apart only where a line feed read leaves no state
// behind: it stays a line feed through the recoding, and the input stage or
// a pair's count of what it lacks, if any, need not count lines (the line
// rules start anew after it).
bool converts_apart(const recoding& recoding);

// many_converters becomes threaded where the blocks cannot be converted
// apart, or where neither the UTF-8 stages nor the reads or writes are
// shared out.
stream_plan plan_stream(const recoding& recoding, const filter_settings& settings, stream_flow flow);

// Where a thread of a plan cannot start, nothing has been read or written
// yet: the stream runs by this plan instead, in turn, which gives the same
// bytes and starts no thread.
stream_plan plan_in_turn(const recoding& recoding, const filter_settings& settings);

bool starts_threads(const stream_plan& plan);

}  // namespace kodrix
