// Opening with a wait, and reading a coding table file.
#include "main/file_access.hpp"
#include "support/run_binary.hpp"
#include "support/system_double.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include <fcntl.h>

namespace kodrix {
namespace {

using kodrix_test::replaced_system_calls;
using kodrix_test::scratch_directory;
using kodrix_test::write_file;

int open_attempts = 0;

int count_and_refuse_open(const char*, int, mode_t)
{
    ++open_attempts;
    errno = ENOENT;
    return -1;
}

TEST(OpenWithWait, NoWaitMeansExactlyOneAttempt)
{
    replaced_system_calls double_calls;
    double_calls.calls().open = count_and_refuse_open;
    for (double wait : {0.0, -5.0}) {
        open_attempts = 0;
        EXPECT_EQ(open_with_wait("missing", open_mode::read, wait), -1) << wait;
        EXPECT_EQ(open_attempts, 1) << wait;
    }
}

TEST(OpenWithWait, WaitsItsWindowAsleepAndGivesUpAfterIt)
{
    replaced_system_calls double_calls;
    double_calls.calls().open = count_and_refuse_open;
    open_attempts = 0;
    const std::clock_t processor_start = std::clock();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open_with_wait("missing", open_mode::read, 0.3), -1);
    const auto wall = std::chrono::steady_clock::now() - start;
    const double processor_seconds = static_cast<double>(std::clock() - processor_start) / CLOCKS_PER_SEC;
    EXPECT_GE(wall, std::chrono::milliseconds(300));
    EXPECT_LT(wall, std::chrono::milliseconds(1300));  // no second window, even on a busy machine
    // A pause of 10 ms between attempts: about 30 of them, and asleep, not
    // spinning, in between.
    EXPECT_GE(open_attempts, 2);
    EXPECT_LE(open_attempts, 31);
    EXPECT_LT(processor_seconds, 0.15);
}

TEST(OpenWithWait, FileCreatedWhileWaitingIsOpened)
{
    scratch_directory scratch;
    const std::string late = (scratch / "late").string();
    std::thread creator([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        write_file(late, "hello");
    });
    const int descriptor = open_with_wait(late, open_mode::read, 3.0);
    creator.join();
    EXPECT_GE(descriptor, 0);
    close_descriptor(descriptor);
}

TEST(LoadTableFile, ReadsAtMost255Bytes)
{
    scratch_directory scratch;
    struct load_case {
        const char* name;
        std::string bytes;
        std::size_t expected_size;
    };
    const load_case cases[] = {
        {.name = "empty", .bytes = "", .expected_size = 0},
        {.name = "short", .bytes = "abc", .expected_size = 3},
        {.name = "exact", .bytes = std::string(255, 'x'), .expected_size = 255},
        {.name = "long", .bytes = std::string(300, 'y'), .expected_size = 255},
    };
    for (const load_case& c : cases) {
        write_file(scratch / c.name, c.bytes);
        const loaded_table_file loaded = load_table_file((scratch / c.name).string());
        EXPECT_EQ(loaded.status, load_status::okay) << c.name;
        EXPECT_EQ(std::string(loaded.bytes.begin(), loaded.bytes.end()), c.bytes.substr(0, c.expected_size))
            << c.name;
    }
}

TEST(LoadTableFile, MissingFileAndFailedRead)
{
    scratch_directory scratch;
    EXPECT_EQ(load_table_file((scratch / "missing").string()).status, load_status::cannot_open);
    EXPECT_EQ(load_table_file("").status, load_status::cannot_open);
    EXPECT_EQ(load_table_file(scratch.path.string()).status, load_status::read_failed);  // a directory
}

}  // namespace
}  // namespace kodrix
