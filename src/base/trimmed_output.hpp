// The named output that the interrupting signals trim, for both builds' handlers.
#pragma once

#include <cstdint>

namespace kodrix {

// What a handler cuts: the output's descriptor (-1: none) and where its
// bytes stop being whole from its start (UINT64_MAX: nowhere before its end).
// A shared output (a standard output written at places) is never cut
// below the size it had (`kept_size`), and its offset is left at the end
// of its whole bytes, so that what is written after it leaves no hole.
struct output_to_cut {
    int descriptor = -1;
    std::uint64_t whole_end = UINT64_MAX;
    std::uint64_t kept_size = 0;
    bool shared = false;
};

// For a handler: no write at a place starts after this, and those under way
// have ended when it returns. Touches only lock-free atomics.
output_to_cut stop_writes_for_signal();

}  // namespace kodrix
