// A writer thread that writes full buffers while the next ones are filled.
#include "base/write_behind.hpp"

#include <csignal>
#include <new>

#include <pthread.h>

namespace kodrix {

namespace {

constexpr std::align_val_t buffer_alignment{4096};

void write_in_order(write_behind& behind)
{
    std::unique_lock<std::mutex> held(behind.lock);
    for (;;) {
        behind.changed.wait(held, [&] { return !behind.full.empty() || behind.stopping; });
        if (behind.full.empty()) {
            return;
        }
        const write_behind::full_buffer next = behind.full.front();
        const bool write_it = !behind.failed;
        held.unlock();
        const bool written = !write_it || behind.sink.write(behind.sink.context, next.data, next.size);
        held.lock();
        behind.full.pop_front();
        behind.failed = behind.failed || !written;
        behind.empty.push_back(next.data);
        behind.changed.notify_all();
    }
}

// Every signal but the ones a thread's own faults raise, and SIGPIPE, which a
// write to a closed pipe raises in the writing thread and which ends kodrix
// there as it would in a single thread.
sigset_t asynchronous_signals()
{
    sigset_t signals;
    sigfillset(&signals);
    for (int synchronous : {SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        sigdelset(&signals, synchronous);
    }
    return signals;
}

}  // namespace

write_behind::write_behind(const byte_sink& to, std::size_t size, int count) : sink(to), buffer_size(size)
{
    for (int i = 0; i < count; ++i) {
        buffers.push_back(static_cast<unsigned char*>(::operator new[](size, buffer_alignment)));
    }
    empty = buffers;
    // The new thread inherits the mask in force when it starts.
    const sigset_t blocked = asynchronous_signals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    writer = std::thread([this] { write_in_order(*this); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

write_behind::~write_behind()
{
    finish_writing(*this);
    for (unsigned char* buffer : buffers) {
        ::operator delete[](buffer, buffer_alignment);
    }
}

unsigned char* take_empty_buffer(write_behind& behind)
{
    std::unique_lock<std::mutex> held(behind.lock);
    behind.changed.wait(held, [&] { return !behind.empty.empty(); });
    unsigned char* const buffer = behind.empty.back();
    behind.empty.pop_back();
    return buffer;
}

unsigned char* hand_over(write_behind& behind, unsigned char* data, std::size_t size)
{
    {
        const std::lock_guard<std::mutex> held(behind.lock);
        behind.full.push_back({data, size});
    }
    behind.changed.notify_all();
    return take_empty_buffer(behind);
}

bool writing_failed(write_behind& behind)
{
    const std::lock_guard<std::mutex> held(behind.lock);
    return behind.failed;
}

bool finish_writing(write_behind& behind)
{
    if (behind.writer.joinable()) {
        {
            const std::lock_guard<std::mutex> held(behind.lock);
            behind.stopping = true;
        }
        behind.changed.notify_all();
        behind.writer.join();
    }
    const std::lock_guard<std::mutex> held(behind.lock);
    return !behind.failed;
}

}  // namespace kodrix
