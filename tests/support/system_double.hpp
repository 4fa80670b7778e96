// A test double of the system calls: replace an entry, restored at scope end.
#pragma once

#include "base/posix/system_calls.hpp"
#include "base/system.hpp"

namespace kodrix_test {

struct replaced_system_calls {
    kodrix::system_calls saved = kodrix::active_system_calls();

    replaced_system_calls() = default;
    replaced_system_calls(const replaced_system_calls&) = delete;
    replaced_system_calls& operator=(const replaced_system_calls&) = delete;
    ~replaced_system_calls() { kodrix::active_system_calls() = saved; }

    kodrix::system_calls& calls() { return kodrix::active_system_calls(); }
};

}  // namespace kodrix_test
