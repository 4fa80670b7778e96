// A moment's spin for another thread before sleeping on a condition.
#pragma once

namespace kodrix {

// Some 700 microseconds where a pause takes 35 ns: longer than the writes
// of the two jobs before a converter's in their turns, or than a block's
// conversion, so that most waits end without a sleep, whose wake-up costs
// the waking thread tens of microseconds in a virtual machine and the woken
// one as long again before it runs.
inline constexpr int spins_before_sleeping = 20000;

// A hint that the thread is spinning, so that the processor spends less on it.
inline void pause_processor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until `ready()` holds, for at most spins_before_sleeping pauses;
// says whether it held.
template <typename Ready>
bool spin_until(Ready ready)
{
    for (int spin = 0; spin < spins_before_sleeping; ++spin) {
        if (ready()) {
            return true;
        }
        pause_processor();
    }
    return false;
}

}  // namespace kodrix
