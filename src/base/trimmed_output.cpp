// The named output that the interrupting signals trim, for both builds' handlers.
#include "base/trimmed_output.hpp"

#include "base/private_file.hpp"

#include <atomic>

namespace kodrix {

namespace {

// The open output a signal trims, and, where it is written at places, the
// end of the bytes it holds whole, the writes under way, and whether a
// handler has stopped new ones.
std::atomic<int> descriptor_to_trim{-1};
std::atomic<std::uint64_t> whole_output_end{UINT64_MAX};
std::atomic<std::uint64_t> kept_output_size{0};
std::atomic<bool> output_shared{false};
std::atomic<int> writes_at_places{0};
std::atomic<bool> writes_stopped{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

}  // namespace

void trim_output_on_signals(int descriptor)
{
    whole_output_end.store(UINT64_MAX);
    kept_output_size.store(0);
    output_shared.store(false);
    descriptor_to_trim.store(descriptor);
    if (descriptor >= 0) {
        remove_private_file_on_signals();
    }
}

void trim_shared_output_on_signals(int descriptor, std::uint64_t kept_size)
{
    // Until a write at a place is noted, the output is written in turn (or
    // not at all yet): what it holds is whole, and its offset is right.
    whole_output_end.store(UINT64_MAX);
    kept_output_size.store(kept_size);
    output_shared.store(true);
    descriptor_to_trim.store(descriptor);
    remove_private_file_on_signals();
}

void trim_output_on_signals_at(std::uint64_t size)
{
    whole_output_end.store(size);
}

bool begin_write_at_place()
{
    writes_at_places.fetch_add(1);
    if (writes_stopped.load()) {
        writes_at_places.fetch_sub(1);
        return false;
    }
    return true;
}

void end_write_at_place()
{
    writes_at_places.fetch_sub(1);
}

output_to_cut stop_writes_for_signal()
{
    // The writes at places run in threads that hold the signals blocked:
    // each under way ends, and none starts, so none lands past the cut.
    writes_stopped.store(true);
    while (writes_at_places.load() > 0) {
    }
    return {descriptor_to_trim.load(), whole_output_end.load(), kept_output_size.load(), output_shared.load()};
}

}  // namespace kodrix
