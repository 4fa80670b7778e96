// The ground floor's output contract (every byte written, or a reported failure), and where private files go.
#include "base/system.hpp"
#include "base/private_file.hpp"
#include "support/system_double.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <sched.h>

namespace kodrix {
namespace {

using kodrix_test::replaced_system_calls;

std::string written;
int write_calls = 0;

ssize_t take_nothing(int, const void*, std::size_t)
{
    ++write_calls;
    return 0;
}

// Takes at most three bytes a call, and is interrupted every other call.
ssize_t take_three_after_interruptions(int, const void* data, std::size_t size)
{
    if (write_calls++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    const std::size_t taken = size < 3 ? size : 3;
    written.append(static_cast<const char*>(data), taken);
    return static_cast<ssize_t>(taken);
}

ssize_t refuse_with_no_space(int, const void*, std::size_t)
{
    ++write_calls;
    errno = ENOSPC;
    return -1;
}

bool write_text(const std::string& text)
{
    return write_all(standard_output_descriptor, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

TEST(WriteAll, WritesEveryByteThroughShortAndInterruptedWrites)
{
    replaced_system_calls double_calls;
    double_calls.calls().write = take_three_after_interruptions;
    written.clear();
    write_calls = 0;
    EXPECT_TRUE(write_text("a longer text"));
    EXPECT_EQ(written, "a longer text");
}

TEST(WriteAll, AWriteOfNothingOrAnErrorIsAFailure)
{
    replaced_system_calls double_calls;
    for (auto* write : {take_nothing, refuse_with_no_space}) {
        double_calls.calls().write = write;
        write_calls = 0;
        EXPECT_FALSE(write_text("text"));
        EXPECT_EQ(write_calls, 1);
    }
    EXPECT_TRUE(write_text(""));  // nothing to write needs no call
}

int read_calls = 0;

// Interrupted at the first call, then hands out "ab"; any other error after.
ssize_t interrupted_once(int, void* data, std::size_t)
{
    switch (read_calls++) {
    case 0:
        errno = EINTR;
        return -1;
    case 1:
        static_cast<char*>(data)[0] = 'a';
        static_cast<char*>(data)[1] = 'b';
        return 2;
    default:
        errno = EIO;
        return -1;
    }
}

TEST(ReadSome, AnInterruptedReadIsMadeAgainAndAnErrorIsReported)
{
    replaced_system_calls double_calls;
    double_calls.calls().read = interrupted_once;
    read_calls = 0;
    unsigned char data[8] = {};
    EXPECT_EQ(read_some(standard_input_descriptor, data, sizeof data), 2);
    EXPECT_EQ(std::string(data, data + 2), "ab");
    EXPECT_EQ(read_calls, 2);
    EXPECT_EQ(read_some(standard_input_descriptor, data, sizeof data), -1);
}

TEST(UsableProcessors, CountsWhatTheAffinityLeaves)
{
    // The flow of a large file depends on it: taskset -c 0,1 must read as 2.
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(usable_processors(), CPU_COUNT(&original));
    cpu_set_t first;
    CPU_ZERO(&first);
    for (std::size_t cpu = 0; cpu < static_cast<std::size_t>(CPU_SETSIZE); ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &first);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof first, &first), 0);
    EXPECT_EQ(usable_processors(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

// The private file of a target goes into the target's own directory, the
// root's where the target stands in /.
TEST(PrivateFile, GoesIntoTheTargetsDirectory)
{
    struct directory_case {
        const char* target;
        const char* directory;
    };
    const directory_case cases[] = {
        {"in.txt", "."},
        {"/in.txt", "/"},
        {"sub/in.txt", "sub"},
        {"../sub/in.txt", "../sub"},
        {"/tmp/sub/in.txt", "/tmp/sub"},
    };
    for (const directory_case& c : cases) {
        EXPECT_EQ(directory_of(c.target), c.directory) << c.target;
    }
}

}  // namespace
}  // namespace kodrix
