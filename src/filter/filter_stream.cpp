// The stream: read a block, recode, convert, write, as the plan says.
#include "filter/filter_stream.hpp"

#include "base/page_buffer.hpp"
#include "base/stream_threads.hpp"
#include "base/work_crew.hpp"
#include "coding/recode_bytes.hpp"
#include "filter/line_filter.hpp"
#include "filter/output_buffer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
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
struct stream_state {
    const stream_plan& plan;
    const filter_settings& settings;
    const stage_plan& stages_plan;
    const byte_table& table;
    vector_level level;
    page_buffer staged_block;
    filter_state lines = {};
    stage_state stages = {};
};

// One block read (`end`: the input ended, and a sequence it cut still passes).
void convert_block(stream_state& stream, unsigned char* data, std::size_t size, bool end, output_buffer& out)
{
    switch (stream.plan.stages) {
    case stage_site::output_buffer:
        stage_into_output(stream.stages_plan, stream.stages, data, size, end, out, stream.level);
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
                run_stages(stream.stages_plan, stream.stages, data, taken, last, staged, stream.level);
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

    unsigned char* own_output() const { return own_buffer.data() + room_in_front; }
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

// Job after job, in the order read: the output goes out, and what the
// input stage met is added up.
void end_turn(converting_crew& work, converter& mine, std::uint64_t number)
{
    wait_for_turn(*work.crew, number);
    const bool counts = number <= work.last_job;
    if (!counts) {
        mine.out.used = 0;
    }
    std::uint64_t place = work.next_place;
    work.next_place += mine.out.used;
    if (counts) {
        place = carry_over_write_bounds(work, mine, place);
        add_tally(work.tally, mine.stream.stages.tally);
    }
    if (!work.placed_writes) {
        write_at_place(work, mine.out, place);
    }
    pass_turn(*work.crew, number);
    if (work.placed_writes) {
        write_at_place(work, mine.out, place);
    }
    if (mine.in_front) {
        mine.out.buffer = mine.own_output();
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
        const void* const line_feed = std::memchr(block, '\n', size);
        if (line_feed != nullptr) {
            const auto through = static_cast<std::size_t>(static_cast<const unsigned char*>(line_feed) - block) + 1;
            convert_block(mine.stream, block, through, false, mine.out);
            return line_rest::ended;
        }
        const bool end = size < piece;
        convert_block(mine.stream, block, size, end, mine.out);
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
        const void* const line_feed = std::memchr(job.data, '\n', size);
        begin = line_feed != nullptr
                    ? static_cast<std::size_t>(static_cast<const unsigned char*>(line_feed) - job.data) + 1
                    : size;
    }
    if (!failed && (begin < size || job.number == 0)) {
        mine.stream.stages.consumed = offset + begin;
        mine.stream.stages.at_start = offset + begin == 0;
        convert_block(mine.stream, job.data + begin, size - begin, false, mine.out);
        const line_rest rest = convert_rest_of_line(work, mine, job.data, offset + size);
        last = rest != line_rest::ended;
        failed = rest == line_rest::read_failed;
    }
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

// Nothing where every converting thread could not start: nothing has been
// read or written then.
std::optional<filter_outcome> convert_with_crew(const byte_source& source, const byte_sink& sink,
                                                const recoding& recoding, const filter_settings& settings,
                                                vector_level level, const stream_plan& plan, stage_tally* tally)
{
    const stage_plan stages_plan = plan.stages != stage_site::none ? plan_stages(recoding) : stage_plan{};
    converting_crew work;
    work.source = source;
    work.sink = sink;
    work.block_size = plan.block_size;
    work.placed_writes = plan.placed_writes;
    work.write_bound = plan.write_bound;
    work.carry = make_page_buffer(plan.write_bound);
    work.converters.reserve(static_cast<std::size_t>(plan.converters));
    // Its buffers are touched only where a job's output outgrows its own;
    // written in turn, the job writes its full buffers itself.
    std::optional<write_behind> overflow;
    if (plan.placed_writes) {
        overflow.emplace(byte_sink{&work, write_overflow_at_its_place}, plan.converter_buffer, 2);
        if (started(*overflow)) {
            work.overflow = &*overflow;
        }
    }
    for (int i = 0; i < plan.converters; ++i) {
        work.converters.push_back(converter{
            .stream = {.plan = plan,
                       .settings = settings,
                       .stages_plan = stages_plan,
                       .table = recoding.table,
                       .level = level,
                       .staged_block = make_page_buffer(plan.staged_block)},
            .out = {sink, nullptr, 0},
            .own_buffer = make_page_buffer(plan.write_bound + plan.converter_buffer),
            .room_in_front = plan.write_bound,
            .work = &work,
        });
    }
    for (converter& each : work.converters) {
        each.out.buffer = each.own_output();
        each.out.capacity = plan.converter_buffer;
        each.out.place = write_full_buffer_at_place;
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
    write_carried_bytes(work, work.next_place);  // the output's last bytes
    if (tally != nullptr) {
        *tally = work.tally;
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
    const stage_plan stages_plan = plan.stages != stage_site::none ? plan_stages(recoding) : stage_plan{};
    table_recoding table_work{recoding.table, level};
    stream_state stream{.plan = plan,
                        .settings = settings,
                        .stages_plan = stages_plan,
                        .table = recoding.table,
                        .level = level,
                        .staged_block = make_page_buffer(plan.staged_block)};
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

filter_outcome filter_stream(const byte_source& source, const byte_sink& sink, const recoding& recoding,
                             const filter_settings& settings, vector_level level, stream_flow flow, stage_tally* tally)
{
    const stream_plan plan = plan_stream(recoding, settings, flow);
    if (const auto outcome = convert_as_planned(source, sink, recoding, settings, level, plan, tally)) {
        return *outcome;
    }
    // A thread could not start: the same bytes in turn, which starts none.
    return *convert_in_one_thread(source, sink, recoding, settings, level, plan_in_turn(recoding, settings), tally);
}

}  // namespace kodrix
