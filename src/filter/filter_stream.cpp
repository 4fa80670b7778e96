// The stream: read a block, recode, convert, write, as the plan says.
#include "filter/filter_stream.hpp"

#include "base/page_buffer.hpp"
#include "base/stream_threads.hpp"
#include "base/work_crew.hpp"
#include "coding/recode_bytes.hpp"
#include "coding/utf16.hpp"
#include "filter/line_filter.hpp"
#include "filter/output_buffer.hpp"
#include "filter/utf16_ends.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kodrix {

namespace {

struct table_recoding {
    const byte_table& table;
    vector_level level;
};

void recode_block(void* context, unsigned char* data, std::size_t size)
{
    const auto& work = *static_cast<const table_recoding*>(context);
    recode_bytes(data, size, work.table, work.level);
}

// The table's recoding as a thread's work, where the plan puts it there.
block_work table_work_at(table_site site, table_site here, table_recoding& work)
{
    if (site != here) {
        return {};
    }
    return {&work, recode_block};
}

// The stages write straight into the output buffer, a piece at a time as its
// room allows, instead of into a block of their own that is then copied. A
// piece cut inside a UTF-8 sequence is no different from a read that cuts it.
void stage_into_output(const stage_plan& plan, stage_state& stages, const unsigned char* data, std::size_t size,
                       bool end, output_buffer& out, vector_level level)
{
    constexpr std::size_t smallest_piece = 4096;
    do {
        if (out.capacity - out.used < stage_output_capacity(smallest_piece)) {
            flush_output(out);
        }
        const std::size_t room = out.capacity - out.used;
        const std::size_t piece = std::min(size, (room - stage_output_capacity(0)) / 3);
        const bool last = end && piece == size;
        out.used += run_stages(plan, stages, data, piece, last, out.buffer + out.used, level);
        data += piece;
        size -= piece;
    } while (size > 0);
}

// What the stream carries from one block to the next, and the buffers the
// plan asks for. Declared before the threads, it outlives them.
// The stages' plan, made only where there are stages: it is 21 KiB, and a
// small file's run without them would fault in its pages only to clear them.
std::unique_ptr<const stage_plan> stage_plan_for(const stream_plan& plan, const recoding& recoding)
{
    return plan.stages != stage_site::none ? std::make_unique<const stage_plan>(plan_stages(recoding)) : nullptr;
}

struct stream_state {
    const stream_plan& plan;
    const filter_settings& settings;
    const stage_plan* stages_plan;  // none without stages
    const byte_table& table;
    vector_level level;
    page_buffer staged_block;
    filter_state lines = {};
    stage_state stages = {};
    // A pair's bytes whose characters its output coding lacks, counted into
    // `stages.tally`; placed in the stream where the input cannot be read again.
    const byte_marks* lacking = nullptr;
    bool place_in_stream = false;
};

// Before the table, which passes them as they are.
void count_lacking_bytes(stream_state& stream, const unsigned char* data, std::size_t size)
{
    stage_state& state = stream.stages;
    stage_tally& tally = state.tally;
    const marked_bytes found = find_marked_bytes(data, size, *stream.lacking, stream.level);
    if (tally.characters == 0 && stream.place_in_stream) {
        advance_byte_position(state.position, data, data + found.first, stream.level);
        if (found.count > 0) {
            tally.first_line = state.position.line_feeds + 1;
            tally.first_column = state.position.characters_in_line + 1;
        }
    }
    if (tally.characters == 0 && found.count > 0) {
        tally.first_offset = state.consumed + found.first;
    }
    tally.characters += found.count;
    state.consumed += size;
}

// Where the recoding is a pair that counts what it lacks.
void count_what_the_pair_lacks(stream_state& stream, const recoding& recoding)
{
    if (recoding.pair_output) {
        stream.lacking = &recoding.lacking;
        stream.place_in_stream = recoding.place_in_stream;
    }
}

// One block read (`end`: the input ended, and a sequence it cut still passes).
void convert_block(stream_state& stream, unsigned char* data, std::size_t size, bool end, output_buffer& out)
{
    if (stream.lacking != nullptr) {
        count_lacking_bytes(stream, data, size);
    }
    switch (stream.plan.stages) {
    case stage_site::output_buffer:
        stage_into_output(*stream.stages_plan, stream.stages, data, size, end, out, stream.level);
        return;
    case stage_site::own_block: {
        // In pieces the stages' block holds: a piece cut inside a UTF-8
        // sequence is no different from a read that cuts it.
        unsigned char* const staged = stream.staged_block.data();
        const std::size_t piece = (stream.staged_block.size - stage_output_capacity(0)) / 3;
        do {
            const std::size_t taken = std::min(size, piece);
            const bool last = end && taken == size;
            const std::size_t staged_size =
                run_stages(*stream.stages_plan, stream.stages, data, taken, last, staged, stream.level);
            filter_block(stream.lines, stream.settings, staged, staged_size, out, stream.level);
            data += taken;
            size -= taken;
        } while (size > 0);
        return;
    }
    case stage_site::none:
        break;
    }
    if (stream.plan.table == table_site::converting_thread) {
        recode_bytes(data, size, stream.table, stream.level);
    }
    filter_block(stream.lines, stream.settings, data, size, out, stream.level);
}

// What the input stage met, job after job in the order read: the first
// character a coding lacks is the first job's that met one.
void add_tally(stage_tally& total, const stage_tally& job)
{
    if (total.characters == 0 && job.characters > 0) {
        total.first_line = job.first_line;
        total.first_column = job.first_column;
        total.first_offset = job.first_offset;
    }
    total.characters += job.characters;
    total.invalid_bytes += job.invalid_bytes;
}

struct converting_crew;

// A converting thread's own: the stream's state for the job in hand, and the
// buffer it fills.
struct converter {
    stream_state stream;
    output_buffer out;
    page_buffer own_buffer;  // a bound's room in front of its output, for the bytes carried to it
    std::size_t room_in_front = 0;
    converting_crew* work = nullptr;
    bool in_front = false;  // the output in hand starts in that room, with bytes carried to it
    // Reading UTF-16: the job's decoder, and the UTF-8 of the piece in hand.
    utf16_decoder decoder{};
    page_buffer decoded{};
    // Writing UTF-16: the job's encoder; the UTF-8 collects in a buffer of
    // its own, and its UTF-16 goes into the own output.
    utf16_encoder encoder{};
    page_buffer utf8_output{};
    std::size_t encoded = 0;     // the job's UTF-16 in the own output, not yet written
    bool odd_byte_last = false;  // the output's last byte is the input's odd one, no text

    unsigned char* own_output() const { return own_buffer.data() + room_in_front; }
    // Where the converted bytes collect.
    unsigned char* filling() const { return utf8_output.size > 0 ? utf8_output.data() : own_output(); }
};

struct converting_crew {
    byte_source source;
    byte_sink sink;
    std::size_t block_size = 0;
    bool placed_writes = false;  // else each job writes in its turn, in order
    std::vector<converter> converters;
    work_crew* crew = nullptr;
    // Left by each job before it passes the turn, for the one after it where
    // that one goes on with the same line.
    filter_state carried_lines;
    stage_state carried_stages;
    stage_tally tally;
    std::uint64_t next_place = 0;  // where the job whose turn it is writes
    // At places or in order, a write that begins or ends between the plan's
    // bounds costs the file system more than one from bound to bound (the
    // bare copy in blocks 215 bytes short of 384 KiB took 1.28 times as long
    // as in blocks of 384 KiB, and from page to page 1.16 times as long as
    // from bound to bound of 64 KiB): each job's output is written from a
    // bound to the last bound it reaches, and the bytes past that go in front
    // of the next job's. These are the output's last bytes before next_place
    // that no job has written yet, fewer than a bound; guarded by the turn.
    std::size_t write_bound = 0;
    page_buffer carry;
    std::size_t carried = 0;
    std::atomic<bool> write_failed{false};
    // Where the first write at places that failed began: the sink's owner
    // cuts the output there or past it, so later places are not written.
    std::atomic<std::uint64_t> failed_place{UINT64_MAX};
    // Read at places: a read that failed, and (guarded by the turn) the last
    // job whose output counts.
    std::atomic<bool> read_failed{false};
    std::uint64_t last_job = UINT64_MAX;
    // Written at places: a thread that writes the full buffers of a job whose
    // output outgrows its buffer (a line longer than many blocks, a huge tab
    // width) while the job converts on, each at the place queued with it.
    write_behind* overflow = nullptr;
    std::mutex overflow_lock;
    std::deque<std::uint64_t> overflow_places;  // guarded by `overflow_lock`, in the order handed over
    // UTF-16 decoded and encoded by the converters: the input's order (its
    // mark, read before the first job, names it) and the output's. The
    // output's mark goes out, in the turn, just before the first job's
    // bytes that go out; with `mark_even_if_empty` also where none do.
    std::optional<byte_order> read_utf16;
    bool input_marked = false;
    std::optional<byte_order> write_utf16;
    bool mark_wanted = false;
    bool mark_waiting = false;  // guarded by the turn
    bool mark_even_if_empty = false;
    utf16_tally utf16_met;  // guarded by the turn
};

void note_failed_write(converting_crew& work, std::uint64_t place)
{
    std::uint64_t first = work.failed_place.load();
    while (place < first && !work.failed_place.compare_exchange_weak(first, place)) {
    }
    work.write_failed.store(true);
}

// Once a write has failed, nothing more is written past its place, by any
// converter; what goes before it is still written, so that the output holds
// every byte before the failure, as writes in order would have left it.
// Written in turn, the places come in order and the sink's own is the place.
bool write_bytes_at_place(converting_crew& work, const unsigned char* data, std::size_t size, std::uint64_t place)
{
    if (place >= work.failed_place.load()) {
        return false;
    }
    const bool written = work.placed_writes ? work.sink.write_at(work.sink.context, data, size, place)
                                            : work.sink.write(work.sink.context, data, size);
    if (!written) {
        note_failed_write(work, place);
        return false;
    }
    return true;
}

// Under the turn: a UTF-16 output's mark, where it waits and `size` bytes
// of text are to go out now (they are the first).
void write_waiting_mark(converting_crew& work, std::size_t size)
{
    if (!work.mark_waiting || (size == 0 && !work.mark_even_if_empty)) {
        return;
    }
    work.mark_waiting = false;
    const unsigned char* mark = *work.write_utf16 == byte_order::little_endian ? little_endian_mark : big_endian_mark;
    (void)write_bytes_at_place(work, mark, 2, work.next_place);
    work.next_place += 2;
}

// The overflow writer's sink: each buffer at the place queued with it.
bool write_overflow_at_its_place(void* context, const unsigned char* data, std::size_t size)
{
    auto& work = *static_cast<converting_crew*>(context);
    std::uint64_t place = 0;
    {
        const std::lock_guard<std::mutex> held(work.overflow_lock);
        place = work.overflow_places.front();
        work.overflow_places.pop_front();
    }
    return write_bytes_at_place(work, data, size, place);
}

void start_job(converting_crew& work, stream_state& stream, const crew_job& job)
{
    if (job.fresh) {
        // After a line feed the rules start anew, and the input stage, which
        // need not count lines, knows only where in the input it is.
        stream.lines = {};
        stream.stages = {};
        stream.stages.consumed = job.offset;
        stream.stages.at_start = job.offset == 0;
        return;
    }
    wait_for_turn(*work.crew, job.number);
    stream.lines = work.carried_lines;
    stream.stages = work.carried_stages;
    stream.stages.tally = {};
}

void write_at_place(converting_crew& work, output_buffer& out, std::uint64_t place)
{
    if (out.used > 0 && !out.failed) {
        out.failed = !write_bytes_at_place(work, out.buffer, out.used, place);  // and the job makes no more output
    }
    out.used = 0;
}

// Under the turn: the bytes carried from the jobs before, which end at
// `end`, go out now, where a job's buffer has no room for them in front of
// its output.
void write_carried_bytes(converting_crew& work, std::uint64_t end)
{
    if (work.carried > 0) {
        (void)write_bytes_at_place(work, work.carry.data(), work.carried, end - work.carried);
        work.carried = 0;
    }
}

// Under the turn, the job's output at `place` (next_place is already past
// it): the carried bytes go in front of it, and its bytes past the last
// write bound it reaches are carried to the next job. Returns where what is
// left in the buffer goes.
std::uint64_t carry_over_write_bounds(converting_crew& work, converter& mine, std::uint64_t place)
{
    output_buffer& out = mine.out;
    if (out.failed || out.buffer != mine.own_output()) {
        // Nothing of this job goes out, or the overflow writer's buffer is
        // in hand, with no room in front.
        write_carried_bytes(work, place);
        return place;
    }
    if (work.carried > 0) {
        out.buffer -= work.carried;
        mine.in_front = true;
        std::memcpy(out.buffer, work.carry.data(), work.carried);
        out.used += work.carried;
        place -= work.carried;
        work.carried = 0;
    }
    // Fewer than a bound: past the last bound, or all where none is passed.
    const std::uint64_t end = place + out.used;
    const std::uint64_t bound = work.write_bound;
    const auto kept = static_cast<std::size_t>(end - std::max(end / bound * bound, place));
    std::memcpy(work.carry.data(), out.buffer + (out.used - kept), kept);
    work.carried = kept;
    out.used -= kept;
    return place;
}

// A job whose output outgrows the buffer takes its turn early, and keeps it
// while its full buffers go out piece after piece: to the overflow writer,
// which hands back another buffer of the same size, or written here.
void write_full_buffer_at_place(void* context, output_buffer& out)
{
    converting_crew& work = *static_cast<converter*>(context)->work;
    wait_for_turn(*work.crew, out.job);
    if (out.job > work.last_job) {
        out.used = 0;  // past the input's end, as an earlier job found it
        return;
    }
    write_waiting_mark(work, out.used);
    write_carried_bytes(work, work.next_place);
    const std::uint64_t place = work.next_place;
    work.next_place += out.used;
    if (work.overflow == nullptr || out.used == 0 || out.failed) {
        write_at_place(work, out, place);
        return;
    }
    {
        const std::lock_guard<std::mutex> held(work.overflow_lock);
        work.overflow_places.push_back(place);
    }
    out.buffer = hand_over(*work.overflow, out.buffer, out.used);
    out.used = 0;
    out.failed = writing_failed(*work.overflow);
}

// Writing UTF-16, the UTF-8 collects in a small buffer of its own; each time
// it fills, its UTF-16 is added to the converter's own output (before the
// turn, beside the other converters), which goes out as any converter's
// does: in the job's turn, or early where it outgrows its buffer.
constexpr std::size_t utf8_collected = 64 * 1024;

std::size_t own_output_room(const converter& mine)
{
    return mine.own_buffer.size - mine.room_in_front;
}

void write_encoded_early(converter& mine)
{
    output_buffer& out = mine.out;
    unsigned char* const collecting = out.buffer;
    const std::size_t collected = out.used;
    out.buffer = mine.own_output();
    out.used = mine.encoded;
    write_full_buffer_at_place(&mine, out);
    mine.encoded = 0;
    out.buffer = collecting;
    out.used = collected;
}

// `end`: the job's last bytes, which end after a line feed or at the
// input's end, so that nothing waits for the next job; a last odd byte of a
// UTF-16 input that its decoder kept goes after them.
void encode_collected(converter& mine, bool end)
{
    output_buffer& out = mine.out;
    const std::size_t room = utf16_capacity_of_utf8(out.used, mine.encoder.waiting_highs.size()) + 1;
    if (mine.encoded > 0 && mine.encoded + room > own_output_room(mine)) {
        write_encoded_early(mine);
    }
    if (room > own_output_room(mine)) {
        mine.own_buffer = make_page_buffer(mine.room_in_front + room);  // UTF-8 of no character, waiting long
    }
    unsigned char* const to = mine.own_output() + mine.encoded;
    std::size_t made = encode_utf16(mine.encoder, out.buffer, out.used, end, to, mine.stream.level);
    mine.odd_byte_last = end && mine.decoder.keep_odd_byte && mine.decoder.has_odd;
    if (mine.odd_byte_last) {
        to[made++] = mine.decoder.odd;
    }
    mine.encoded += made;
    out.used = 0;
}

// An encoding converter's output buffer, full.
void encode_full_buffer(void* context, output_buffer& out)
{
    (void)out;
    encode_collected(*static_cast<converter*>(context), false);
}

// At the job's end its UTF-16 is what goes out in its turn.
void finish_encoding(converter& mine)
{
    if (!mine.work->write_utf16) {
        return;
    }
    encode_collected(mine, true);
    mine.out.buffer = mine.own_output();
    mine.out.used = mine.encoded;
    mine.encoded = 0;
}

// Job after job, in the order read: the output goes out, and what the
// input stage met is added up.
void end_turn(converting_crew& work, converter& mine, std::uint64_t number)
{
    wait_for_turn(*work.crew, number);
    const bool counts = number <= work.last_job;
    if (!counts) {
        mine.out.used = 0;
    }
    // A last odd byte alone is no text, which the mark would begin.
    write_waiting_mark(work, mine.odd_byte_last && mine.out.used > 0 ? mine.out.used - 1 : mine.out.used);
    mine.odd_byte_last = false;
    std::uint64_t place = work.next_place;
    work.next_place += mine.out.used;
    if (counts) {
        place = carry_over_write_bounds(work, mine, place);
        add_tally(work.tally, mine.stream.stages.tally);
        add_utf16_tally(work.utf16_met, mine.decoder.tally);
        add_utf16_tally(work.utf16_met, mine.encoder.tally);
    }
    if (!work.placed_writes) {
        write_at_place(work, mine.out, place);
    }
    pass_turn(*work.crew, number);
    if (work.placed_writes) {
        write_at_place(work, mine.out, place);
    }
    if (mine.in_front || mine.out.buffer == mine.own_output()) {
        mine.out.buffer = mine.filling();  // no longer the UTF-16 of what was collected
        mine.in_front = false;
    }
}

// Written at places, the turn passes as soon as the job's output is placed:
// the place of the next job's output is known then, and the converters
// write at theirs side by side. Written in order, it passes once the job's
// output is written.
void convert_job(void* context, int member, const crew_job& job)
{
    auto& work = *static_cast<converting_crew*>(context);
    converter& mine = work.converters[static_cast<std::size_t>(member)];
    mine.out.job = job.number;
    start_job(work, mine.stream, job);
    convert_block(mine.stream, job.data, job.size, job.end, mine.out);
    give_back(*work.crew, job.data);
    if (job.end) {
        filter_finish(mine.stream.lines, mine.out);
    }
    wait_for_turn(*work.crew, job.number);
    work.carried_lines = mine.stream.lines;
    work.carried_stages = mine.stream.stages;
    end_turn(work, mine, job.number);
}

// Fills `data` from `offset` up to `size` bytes or the end: the count, or -1.
std::int64_t read_fully_at(const byte_source& source, unsigned char* data, std::size_t size, std::uint64_t offset)
{
    std::size_t got = 0;
    while (got < size) {
        const std::int64_t piece = source.read_at(source.context, data + got, size - got, offset + got);
        if (piece < 0) {
            return -1;
        }
        if (piece == 0) {
            break;
        }
        got += static_cast<std::size_t>(piece);
    }
    return static_cast<std::int64_t>(got);
}

enum class line_rest { ended, input_ended, read_failed };

constexpr std::size_t no_line_feed = SIZE_MAX;

// Just past the first line feed in `data`, or no_line_feed: in UTF-16, a
// line feed's unit at an even place.
std::size_t past_first_line_feed(const unsigned char* data, std::size_t size, const std::optional<byte_order>& utf16)
{
    if (!utf16) {
        const void* const line_feed = std::memchr(data, '\n', size);
        return line_feed == nullptr ? no_line_feed
                                    : static_cast<std::size_t>(static_cast<const unsigned char*>(line_feed) - data) + 1;
    }
    const std::size_t low_byte = *utf16 == byte_order::little_endian ? 0 : 1;
    for (std::size_t at = low_byte; at < size;) {
        const void* const found = std::memchr(data + at, '\n', size - at);
        if (found == nullptr) {
            break;
        }
        const auto i = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data);
        const std::size_t unit = i - low_byte;
        if (unit % 2 == 0 && unit + 2 <= size && data[unit + 1 - low_byte] == 0) {
            return unit + 2;
        }
        at = i + 1;
    }
    return no_line_feed;
}

// Reading UTF-16, the job starts its own decoder, and writing it, its own
// encoder, at `begin` in the input: the text's start only at 0.
void start_utf16_job(const converting_crew& work, converter& mine, std::uint64_t begin)
{
    if (work.read_utf16) {
        mine.decoder = {};
        mine.decoder.order = *work.read_utf16;
        mine.decoder.at_start = begin == 0;
        mine.decoder.keep_odd_byte = work.write_utf16.has_value();
    }
    if (work.write_utf16) {
        mine.encoder = {};
        mine.encoder.order = *work.write_utf16;
        // The crew writes the mark; a UTF-8 mark at the start is taken into it.
        mine.encoder.write_mark = work.mark_wanted;
        mine.encoder.mark_written = true;
        mine.encoder.at_start = begin == 0;
    }
}

// Reading UTF-16, a block is decoded a piece at a time, so that its UTF-8
// takes little memory.
constexpr std::size_t utf16_decoded_piece = 64 * 1024;

// A piece of the job's input, decoded first where it is UTF-16.
void convert_input_piece(converter& mine, unsigned char* data, std::size_t size, bool end)
{
    if (!mine.work->read_utf16) {
        convert_block(mine.stream, data, size, end, mine.out);
        return;
    }
    do {
        const std::size_t taken = std::min(size, utf16_decoded_piece);
        const bool last = end && taken == size;
        const std::size_t made = decode_utf16(mine.decoder, data, taken, last, mine.decoded.data(), mine.stream.level);
        convert_block(mine.stream, mine.decoded.data(), made, last, mine.out);
        data += taken;
        size -= taken;
    } while (size > 0);
}

// The rest of the job's last line, from `offset` to the line feed that ends
// it (past the job's block, where the next job begins) or to the input's
// end, read in pieces that grow: the rest of a line is short, as a rule.
line_rest convert_rest_of_line(converting_crew& work, converter& mine, unsigned char* block, std::uint64_t offset)
{
    constexpr std::size_t first_piece = 4096;
    for (std::size_t piece = std::min(first_piece, work.block_size);; piece = std::min(2 * piece, work.block_size)) {
        const std::int64_t got = read_fully_at(work.source, block, piece, offset);
        if (got < 0) {
            return line_rest::read_failed;
        }
        const auto size = static_cast<std::size_t>(got);
        const std::size_t through = past_first_line_feed(block, size, work.read_utf16);
        if (through != no_line_feed) {
            convert_input_piece(mine, block, through, false);
            return line_rest::ended;
        }
        const bool end = size < piece;
        convert_input_piece(mine, block, size, end);
        if (end) {
            filter_finish(mine.stream.lines, mine.out);
            return line_rest::input_ended;
        }
        offset += size;
    }
}

// A job read at its place: block `number` of the input, from just past its
// first line feed (the line before belongs to the job before) through the
// line feed that ends its last line. A block without a line feed belongs
// wholly to a job before. Every job begins after a line feed, so none waits
// for another's state; one that meets the input's end or a failed read is
// the last whose output counts.
void read_and_convert_at_place(void* context, int member, const crew_job& job)
{
    auto& work = *static_cast<converting_crew*>(context);
    converter& mine = work.converters[static_cast<std::size_t>(member)];
    mine.out.job = job.number;
    mine.stream.lines = {};
    mine.stream.stages = {};
    const std::uint64_t offset = job.number * work.block_size;
    const std::int64_t got = read_fully_at(work.source, job.data, work.block_size, offset);
    bool last = got < 0;
    bool failed = got < 0;
    const std::size_t size = got < 0 ? 0 : static_cast<std::size_t>(got);
    if (size < work.block_size) {
        end_numbering(*work.crew);  // the input ends in this block
    }
    std::size_t begin = 0;
    if (job.number > 0) {
        begin = std::min(past_first_line_feed(job.data, size, work.read_utf16), size);
    }
    start_utf16_job(work, mine, offset + begin);
    if (!failed && (begin < size || job.number == 0)) {
        mine.stream.stages.consumed = offset + begin;
        mine.stream.stages.at_start = offset + begin == 0;
        convert_input_piece(mine, job.data + begin, size - begin, false);
        const line_rest rest = convert_rest_of_line(work, mine, job.data, offset + size);
        last = rest != line_rest::ended;
        failed = rest == line_rest::read_failed;
    }
    finish_encoding(mine);
    wait_for_turn(*work.crew, job.number);
    if (last && job.number < work.last_job) {
        work.last_job = job.number;
        work.read_failed.store(failed);
        end_numbering(*work.crew);
    }
    end_turn(work, mine, job.number);
    if (mine.out.failed) {
        end_numbering(*work.crew);  // a write failed: nothing more is read
    }
}

// Where the block's last line ends: just past its last line feed, or 0.
std::size_t past_last_line_feed(const unsigned char* data, std::size_t from, std::size_t size)
{
    for (std::size_t i = size; i > from; --i) {
        if (data[i - 1] == '\n') {
            return i;
        }
    }
    return 0;
}

// Reads the input into the crew's blocks, each cut after its last line feed
// (the rest begins the next block), and hands them out; a block without one
// is handed out whole, and the job after it goes on from its state.
filter_outcome read_and_hand_out(const byte_source& source, const stream_plan& plan, work_crew& crew,
                                 const converting_crew& work)
{
    crew_job job;
    unsigned char* block = take_free_block(crew);
    std::size_t held = 0;  // the start of a line, carried over from the block before
    for (;;) {
        if (work.write_failed.load()) {
            give_back(crew, block);
            return filter_outcome::write_failed;
        }
        const std::int64_t got = source.read(source.context, block + held, plan.block_size - held);
        if (got <= 0) {
            // The last job: at the end it ends the rules too; after a failed
            // read, what came before it is written.
            job.data = block;
            job.size = held;
            job.end = got == 0;
            hand_out(crew, job);
            return got == 0 ? filter_outcome::completed : filter_outcome::read_failed;
        }
        const std::size_t size = held + static_cast<std::size_t>(got);
        std::size_t cut = past_last_line_feed(block, held, size);
        if (cut == 0 && size < plan.block_size) {
            held = size;  // a short read: the block is filled first
            continue;
        }
        const bool line_ends = cut != 0;
        if (!line_ends) {
            cut = size;
        }
        unsigned char* const next = take_free_block(crew);
        held = size - cut;
        std::memcpy(next, block + cut, held);
        job.data = block;
        job.size = cut;
        job.end = false;
        hand_out(crew, job);
        ++job.number;
        job.offset += cut;
        job.fresh = line_ends;
        block = next;
    }
}

// Where the converters code UTF-16: the input's order, which a mark at its
// start names, is read before the jobs, which all need it. False where that
// read failed.
bool read_utf16_order(converting_crew& work, const recoding& recoding, const utf16_stream& utf16)
{
    work.read_utf16 = recoding.utf16_input;
    work.write_utf16 = recoding.utf16_output;
    if (work.read_utf16) {
        unsigned char start[2] = {};
        const std::int64_t got = read_fully_at(work.source, start, 2, 0);
        if (got < 0) {
            return false;
        }
        const bool little = got == 2 && start[0] == little_endian_mark[0] && start[1] == little_endian_mark[1];
        const bool big = got == 2 && start[0] == big_endian_mark[0] && start[1] == big_endian_mark[1];
        work.input_marked = little || big;
        if (work.input_marked) {
            work.read_utf16 = little ? byte_order::little_endian : byte_order::big_endian;
        }
    }
    work.mark_wanted = work.write_utf16 && (!utf16.carry_mark || work.input_marked);
    work.mark_waiting = work.mark_wanted;
    work.mark_even_if_empty = work.input_marked;
    return true;
}

// Nothing where every converting thread could not start: nothing has been
// read or written then. With `utf16`, the converters code it.
std::optional<filter_outcome> convert_with_crew(const byte_source& source, const byte_sink& sink,
                                                const recoding& recoding, const filter_settings& settings,
                                                vector_level level, const stream_plan& plan, stage_tally* tally,
                                                utf16_stream* utf16 = nullptr)
{
    const std::unique_ptr<const stage_plan> stages_plan = stage_plan_for(plan, recoding);
    converting_crew work;
    work.source = source;
    work.sink = sink;
    work.block_size = plan.block_size;
    work.placed_writes = plan.placed_writes;
    work.write_bound = plan.write_bound;
    work.carry = make_page_buffer(plan.write_bound);
    if (utf16 != nullptr && !read_utf16_order(work, recoding, *utf16)) {
        return filter_outcome::read_failed;
    }
    work.converters.reserve(static_cast<std::size_t>(plan.converters));
    // Its buffers are touched only where a job's output outgrows its own;
    // written in turn, the job writes its full buffers itself.
    std::optional<write_behind> overflow;
    if (plan.placed_writes && !work.write_utf16) {
        overflow.emplace(byte_sink{&work, write_overflow_at_its_place}, plan.converter_buffer, 2);
        if (started(*overflow)) {
            work.overflow = &*overflow;
        }
    }
    for (int i = 0; i < plan.converters; ++i) {
        work.converters.push_back(converter{
            .stream = {.plan = plan,
                       .settings = settings,
                       .stages_plan = stages_plan.get(),
                       .table = recoding.table,
                       .level = level,
                       .staged_block = make_page_buffer(plan.staged_block)},
            .out = {sink, nullptr, 0},
            .own_buffer = {},
            .room_in_front = plan.write_bound,
            .work = &work,
        });
    }
    // The UTF-16 of a collected buffer needs room past the converter's.
    const std::size_t own_output =
        plan.converter_buffer + (work.write_utf16 ? utf16_capacity_of_utf8(utf8_collected, 0) + 1 : 0);
    for (converter& each : work.converters) {
        count_what_the_pair_lacks(each.stream, recoding);
        each.own_buffer = make_page_buffer(plan.write_bound + own_output);
        if (work.read_utf16) {
            each.decoded = make_page_buffer(utf8_capacity_of_utf16(utf16_decoded_piece));
        }
        if (work.write_utf16) {
            each.utf8_output = make_page_buffer(utf8_collected);
        }
        each.out.buffer = each.filling();
        each.out.capacity = work.write_utf16 ? utf8_collected : plan.converter_buffer;
        each.out.place = work.write_utf16 ? encode_full_buffer : write_full_buffer_at_place;
        each.out.place_context = &each;
    }
    work_crew crew(plan.placed_reads ? crew_jobs::numbered : crew_jobs::handed_out, plan.block_size, plan.read_blocks,
                   plan.converters, {&work, plan.placed_reads ? read_and_convert_at_place : convert_job});
    work.crew = &crew;
    if (!start_members(crew)) {
        return std::nullopt;
    }
    // Numbered, the members read for themselves until one finds the end.
    const filter_outcome outcome =
        plan.placed_reads ? filter_outcome::completed : read_and_hand_out(source, plan, crew, work);
    finish_jobs(crew);
    if (!work.read_failed.load()) {
        write_waiting_mark(work, 0);  // the output is empty
    }
    write_carried_bytes(work, work.next_place);  // the output's last bytes
    if (tally != nullptr) {
        *tally = work.tally;
    }
    if (utf16 != nullptr) {
        utf16->order_read = work.read_utf16.value_or(byte_order::little_endian);
        utf16->marked = work.input_marked;
        utf16->tally = work.utf16_met;
    }
    if (overflow) {
        (void)finish_writing(*overflow);  // its failures are the crew's, noted as they come
    }
    if (work.write_failed.load() || outcome == filter_outcome::write_failed) {
        return filter_outcome::write_failed;
    }
    return work.read_failed.load() ? filter_outcome::read_failed : outcome;
}

// Block after block, from the reader thread or read here into `own_block`,
// until the input ends (completed: the rules' last bytes are still to be
// written), a read fails or a write has failed.
filter_outcome convert_blocks(const byte_source& source, read_ahead* reader, unsigned char* own_block,
                              stream_state& stream, output_buffer& out, stage_tally* tally)
{
    for (;;) {
        unsigned char* block = own_block;
        std::int64_t got = 0;
        if (reader != nullptr) {
            const read_ahead::filled_block next = next_block(*reader);
            block = next.data;
            got = next.size;
        } else {
            got = source.read(source.context, block, stream.plan.block_size);
        }
        if (got < 0) {
            finish_output(out);  // what came before the failed read is written
            return filter_outcome::read_failed;
        }
        const bool end = got == 0;
        convert_block(stream, block, static_cast<std::size_t>(got), end, out);
        if (tally != nullptr) {
            *tally = stream.stages.tally;
        }
        if (reader != nullptr) {
            give_back(*reader, block);
        }
        if (end) {
            return filter_outcome::completed;
        }
        if (stream.plan.write_each_block) {
            flush_output(out);
        }
        if (out.failed) {
            return filter_outcome::write_failed;
        }
    }
}

// The blocks read, converted and written by the stream's own thread, with a
// reader and a writer thread beside it where the plan has them; nothing
// where one of those could not start (nothing has been read or written then).
std::optional<filter_outcome> convert_in_one_thread(const byte_source& source, const byte_sink& sink,
                                                    const recoding& recoding, const filter_settings& settings,
                                                    vector_level level, const stream_plan& plan, stage_tally* tally)
{
    const std::unique_ptr<const stage_plan> stages_plan = stage_plan_for(plan, recoding);
    table_recoding table_work{recoding.table, level};
    stream_state stream{.plan = plan,
                        .settings = settings,
                        .stages_plan = stages_plan.get(),
                        .table = recoding.table,
                        .level = level,
                        .staged_block = make_page_buffer(plan.staged_block)};
    count_what_the_pair_lacks(stream, recoding);
    const page_buffer input_block = make_page_buffer(plan.input_block);
    const page_buffer output_block = make_page_buffer(plan.output_buffer);
    output_buffer out{sink, output_block.data(), plan.output_buffer};
    out.write_bound = plan.write_bound;

    // The threads come last, so that all they use outlives them.
    std::optional<write_behind> writer;
    if (plan.writer_thread) {
        writer.emplace(sink, plan.writer_buffer, plan.writer_buffers,
                       table_work_at(plan.table, table_site::writer_thread, table_work));
        if (!started(*writer)) {
            return std::nullopt;
        }
        out.behind = &*writer;
        out.buffer = take_empty_buffer(*writer);
        out.capacity = plan.writer_buffer;
    }
    std::optional<read_ahead> reader;
    if (plan.reader_thread) {
        reader.emplace(source, plan.block_size, plan.read_blocks,
                       table_work_at(plan.table, table_site::reader_thread, table_work));
        if (!started(*reader)) {
            reader.reset();
            writer.reset();
            return std::nullopt;
        }
    }

    const filter_outcome outcome =
        convert_blocks(source, reader ? &*reader : nullptr, input_block.data(), stream, out, tally);
    if (outcome != filter_outcome::completed) {
        return outcome;
    }
    filter_finish(stream.lines, out);
    finish_output(out);
    if (writer && !finish_writing(*writer)) {
        out.failed = true;
    }
    return out.failed ? filter_outcome::write_failed : filter_outcome::completed;
}

std::optional<filter_outcome> convert_as_planned(const byte_source& source, const byte_sink& sink,
                                                 const recoding& recoding, const filter_settings& settings,
                                                 vector_level level, const stream_plan& plan, stage_tally* tally)
{
    if (plan.converters > 0) {
        return convert_with_crew(source, sink, recoding, settings, level, plan, tally);
    }
    return convert_in_one_thread(source, sink, recoding, settings, level, plan, tally);
}

}  // namespace

filter_outcome filter_stream(const byte_source& source, const byte_sink& sink, const byte_table& table,
                             const filter_settings& settings, vector_level level, stream_flow flow)
{
    recoding table_only;
    table_only.table = table;
    return filter_stream(source, sink, table_only, settings, level, flow);
}

namespace {

// Many converters that read at places code UTF-16 themselves; every other
// plan, or where their threads cannot start, has the adapters around the ends.
filter_outcome filter_utf16_stream(const byte_source& source, const byte_sink& sink, const recoding& recoding,
                                   const filter_settings& settings, vector_level level, stream_flow flow,
                                   stage_tally* tally, utf16_stream& utf16)
{
    flow.codes_utf16 = true;
    const stream_plan plan = plan_stream(recoding, settings, flow);
    if (plan.converters > 0 && plan.placed_reads) {
        if (const auto outcome = convert_with_crew(source, sink, recoding, settings, level, plan, tally, &utf16)) {
            return *outcome;
        }
    }
    byte_source wrapped_source = source;
    byte_sink wrapped_sink = sink;
    wrap_utf16_ends(utf16, recoding, wrapped_source, wrapped_sink, level);
    const filter_outcome outcome =
        filter_stream(wrapped_source, wrapped_sink, recoding, settings, level, utf16.wrapped_flow, tally);
    return unwrap_utf16_ends(utf16, recoding, outcome);
}

}  // namespace

filter_outcome filter_stream(const byte_source& source, const byte_sink& sink, const recoding& recoding,
                             const filter_settings& settings, vector_level level, stream_flow flow, stage_tally* tally,
                             utf16_stream* utf16)
{
    if (utf16 != nullptr && (recoding.utf16_input || recoding.utf16_output)) {
        return filter_utf16_stream(source, sink, recoding, settings, level, flow, tally, *utf16);
    }
    const stream_plan plan = plan_stream(recoding, settings, flow);
    if (const auto outcome = convert_as_planned(source, sink, recoding, settings, level, plan, tally)) {
        return *outcome;
    }
    // A thread could not start: the same bytes in turn, which starts none.
    return *convert_in_one_thread(source, sink, recoding, settings, level, plan_in_turn(recoding, settings), tally);
}

}  // namespace kodrix
