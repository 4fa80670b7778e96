// A reader thread that reads ahead and a writer thread that writes behind.
#include "base/stream_threads.hpp"

#include "base/spin_wait.hpp"

#include <exception>

namespace kodrix {

namespace {

// Where there is nothing to take yet, spins a moment without the lock
// until there is (`ready` reads atomics only) before the caller sleeps.
template <typename Ready>
void spin_for(std::unique_lock<std::mutex>& held, Ready ready)
{
    // The lock is held again on return, but `ready` may have held for only a moment or not at all,
    // so each caller still waits on its condition with a predicate that looks at the queue itself.
    if (!ready()) {
        held.unlock();
        spin_until(ready);
        held.lock();
    }
}

// Relaxed order is enough because the count is only a hint to stop spinning; the queue is read
// later, under the lock.
bool counted(const std::atomic<std::size_t>& count)
{
    return count.load(std::memory_order_relaxed) > 0;
}

void write_in_order(write_behind& behind)
{
    std::unique_lock<std::mutex> held(behind.lock);
    for (;;) {
        spin_for(held, [&] { return counted(behind.full_count) || behind.stopping.load(); });
        behind.full_changed.wait(held, [&] { return !behind.full.empty() || behind.stopping; });
        // Empty here means stopping: buffers handed over before the stop are still written first.
        if (behind.full.empty()) {
            return;
        }
        const write_behind::full_buffer next = behind.full.front();
        // After a failed write the later buffers are skipped but still go back to `empty`, or a
        // producer waiting for one would sleep forever.
        const bool write_it = !behind.failed;
        held.unlock();
        // Work and write run without the lock, so the producer can go on filling other buffers
        // meanwhile.
        if (write_it && behind.work.apply != nullptr) {
            behind.work.apply(behind.work.context, next.data, next.size);
        }
        const bool written = !write_it || behind.sink.write(behind.sink.context, next.data, next.size);
        held.lock();
        behind.full.pop_front();
        behind.full_count = behind.full.size();
        behind.failed = behind.failed || !written;
        behind.empty.push_back(next.data);
        behind.empty_count = behind.empty.size();
        behind.empty_changed.notify_one();
    }
}

void read_in_order(read_ahead& ahead)
{
    std::unique_lock<std::mutex> held(ahead.lock);
    for (;;) {
        spin_for(held, [&] { return counted(ahead.empty_count) || ahead.stopping.load(); });
        ahead.changed.wait(held, [&] { return !ahead.empty.empty() || ahead.stopping; });
        // Unlike the writer, the reader leaves at once on a stop, even with empty blocks at hand.
        if (ahead.stopping) {
            return;
        }
        unsigned char* const block = ahead.empty.back();
        ahead.empty.pop_back();
        ahead.empty_count = ahead.empty.size();
        held.unlock();
        const std::int64_t got = ahead.source.read(ahead.source.context, block, ahead.block_size);
        if (got > 0 && ahead.work.apply != nullptr) {
            ahead.work.apply(ahead.work.context, block, static_cast<std::size_t>(got));
        }
        held.lock();
        // An end or error (`got` of 0 or less) is queued too, behind the data read before it, and
        // is the last entry: a caller that asks for another block after it waits forever.
        ahead.filled.push_back({block, got});
        ahead.filled_count = ahead.filled.size();
        ahead.changed.notify_all();
        if (got <= 0) {
            return;
        }
    }
}

}  // namespace

// Where the memory cannot be had no thread starts, and `started` tells; `next_block` would then
// never return.
read_ahead::read_ahead(const byte_source& from, std::size_t size, int count, block_work each_block)
    : source(from), block_size(size), work(each_block)
{
    if (make_page_buffers(size, count, blocks, empty)) {
        empty_count = empty.size();
        reader = start_without_signals([this] { read_in_order(*this); });
    }
}

read_ahead::~read_ahead()
{
    {
        const std::lock_guard<std::mutex> held(lock);
        // Set under the lock, so that the reader cannot test its predicate, miss the notification
        // and then sleep through the join.
        stopping = true;
    }
    changed.notify_all();
    if (reader.joinable()) {
        reader.join();
    }
}

// Blocks come in the order they were read, and each is the caller's until `give_back`. With a
// count of 2, a caller that keeps two blocks and asks for a third stalls both threads.
read_ahead::filled_block next_block(read_ahead& ahead)
{
    std::unique_lock<std::mutex> held(ahead.lock);
    spin_for(held, [&] { return counted(ahead.filled_count); });
    ahead.changed.wait(held, [&] { return !ahead.filled.empty(); });
    const read_ahead::filled_block next = ahead.filled.front();
    ahead.filled.pop_front();
    ahead.filled_count = ahead.filled.size();
    return next;
}

void give_back(read_ahead& ahead, unsigned char* block)
{
    {
        const std::lock_guard<std::mutex> held(ahead.lock);
        ahead.empty.push_back(block);
        ahead.empty_count = ahead.empty.size();
    }
    ahead.changed.notify_all();
}

write_behind::write_behind(const byte_sink& to, std::size_t size, int count, block_work each_buffer)
    : sink(to), work(each_buffer)
{
    if (make_page_buffers(size, count, buffers, empty)) {
        empty_count = empty.size();
        writer = start_without_signals([this] { write_in_order(*this); });
    }
}

write_behind::~write_behind()
{
    // Writes out what is still queued, but a failure goes unreported here; call `finish_writing`
    // first to learn of it.
    finish_writing(*this);
}

bool started(const read_ahead& ahead)
{
    return ahead.reader.joinable();
}

bool started(const write_behind& behind)
{
    return behind.writer.joinable();
}

unsigned char* take_empty_buffer(write_behind& behind)
{
    std::unique_lock<std::mutex> held(behind.lock);
    spin_for(held, [&] { return counted(behind.empty_count); });
    behind.empty_changed.wait(held, [&] { return !behind.empty.empty(); });
    unsigned char* const buffer = behind.empty.back();
    behind.empty.pop_back();
    behind.empty_count = behind.empty.size();
    return buffer;
}

// Gives up `data` and returns a buffer to fill next, waiting while none is empty. With buffers A
// and B, the producer first takes B (the back of the list); handing over B returns A at once, and
// handing over A waits until B is written.
unsigned char* hand_over(write_behind& behind, unsigned char* data, std::size_t size)
{
    {
        const std::lock_guard<std::mutex> held(behind.lock);
        behind.full.push_back({data, size});
        behind.full_count = behind.full.size();
    }
    behind.full_changed.notify_one();
    return take_empty_buffer(behind);
}

// False covers only the writes finished so far; buffers still queued may yet fail.
bool writing_failed(write_behind& behind)
{
    const std::lock_guard<std::mutex> held(behind.lock);
    return behind.failed;
}

bool finish_writing(write_behind& behind)
{
    // A second call, such as the destructor's after an explicit one, finds the thread joined and
    // just gives the result again. Nothing may be handed over after the first, as no thread is
    // left to write it.
    if (behind.writer.joinable()) {
        {
            const std::lock_guard<std::mutex> held(behind.lock);
            behind.stopping = true;
        }
        behind.full_changed.notify_one();
        behind.writer.join();
    }
    const std::lock_guard<std::mutex> held(behind.lock);
    return !behind.failed;
}

}  // namespace kodrix
