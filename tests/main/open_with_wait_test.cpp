/*
 * Checks how open_with_wait treats a missing file: the failing calls end their process with code
 * 1, so they run in EXPECT_EXIT's child, while the call expected to succeed runs in the test
 * process itself.
 */
#include "main/file_access.hpp"
#include "support/run_binary.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kodrix {
namespace {

using kodrix_test::scratch_directory;
using kodrix_test::write_file;

TEST(OpenWithWait, NoWaitMeansOneAttempt)
{
    scratch_directory scratch;
    const std::string missing = (scratch / "missing").string();
    EXPECT_EXIT(open_with_wait(missing, open_mode::read, 0.0, "Can not open input file"),
                ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(open_with_wait(missing, open_mode::read, -5.0, "Can not open input file"),
                ::testing::ExitedWithCode(1), "");
}

TEST(OpenWithWait, WindowCountsFromTheFirstAttempt)
{
    scratch_directory scratch;
    const std::string missing = (scratch / "missing").string();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(open_with_wait(missing, open_mode::read, 0.3, "Can not open input file"),
                ::testing::ExitedWithCode(1), "");
    // The parent's clock spans the child's whole life, so starting the child can only add to the
    // 0.3 s; with no upper bound, a slow machine does not fail this.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(OpenWithWait, FileCreatedWhileWaitingIsOpened)
{
    scratch_directory scratch;
    const std::string late = (scratch / "late").string();
    // The file appears after about 0.5 s, well inside the 3 s window, so the first attempt
    // normally finds nothing.
    std::thread creator([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        write_file(late, "hello");
    });
    const int descriptor = open_with_wait(late, open_mode::read, 3.0, "Can not open input file");
    // Joined before `late` and `scratch` go, since the thread holds `late` by reference and
    // destroying a joinable thread ends the process.
    creator.join();
    EXPECT_GE(descriptor, 0);
    close_descriptor(descriptor);
}

}  // namespace
}  // namespace kodrix
