// The run sequence when a system call fails where no real file makes it fail.
#include "main/run.hpp"
#include "support/run_binary.hpp"
#include "support/system_double.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kodrix {
namespace {

namespace fs = std::filesystem;
using kodrix_test::read_file;
using kodrix_test::replaced_system_calls;
using kodrix_test::scratch_directory;
using kodrix_test::write_file;

int closes = 0;

// The first close is the output's: it is closed before the input.
int fail_first_close(int descriptor)
{
    const int result = ::close(descriptor);
    if (closes++ == 0 && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

int refuse_fchmod(int, mode_t)
{
    errno = EPERM;
    return -1;
}

int refuse_rename(const char*, const char*)
{
    errno = EACCES;
    return -1;
}

struct RunWithFailingCall : ::testing::Test {
    scratch_directory scratch;
    replaced_system_calls double_calls;

    // Runs kodrix in this process, in the child that the death test forks,
    // from the scratch directory and with its standard output in a file.
    [[noreturn]] void run_in_child(std::vector<std::string> words)
    {
        if (::chdir(scratch.path.c_str()) != 0) {
            std::_Exit(126);
        }
        const int printed = ::open("printed", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(printed, 1);
        words.insert(words.begin(), "kodrix");
        std::vector<const char*> argv;
        for (const std::string& word : words) {
            argv.push_back(word.c_str());
        }
        std::exit(run_kodrix(static_cast<int>(argv.size()), argv.data()));
    }

    std::string file(const std::string& name) { return read_file(scratch / name); }
    bool exists(const std::string& name) { return fs::exists(fs::symlink_status(scratch / name)); }
};

TEST_F(RunWithFailingCall, FailedCloseOfANamedOutput)
{
    write_file(scratch / "in.txt", "a\n");
    EXPECT_EXIT(
        {
            double_calls.calls().close = fail_first_close;
            run_in_child({"-d", "in.txt", "out.txt"});
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(file("printed"), "ERROR! Can not write output file\n");
    EXPECT_EQ(file("in.txt"), "a\n");
    EXPECT_TRUE(exists("out.txt"));  // kept as far as it got, as cp keeps it
}

TEST_F(RunWithFailingCall, FailedCloseInPlaceRemovesTheTemporaryFile)
{
    write_file(scratch / "in.txt", "a\n");
    EXPECT_EXIT(
        {
            double_calls.calls().close = fail_first_close;
            run_in_child({"-f", "-d", "in.txt"});
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(file("printed"), "ERROR! Can not write output file\n");
    EXPECT_EQ(file("in.txt"), "a\n");
    EXPECT_FALSE(exists("_kodrix_.tmp"));
}

TEST_F(RunWithFailingCall, FailedModeOrRenameKeepsTheInputAndTheConvertedText)
{
    struct replace_case {
        const char* name;
        int (*fchmod)(int, mode_t);
        int (*rename)(const char*, const char*);
    };
    const system_calls real = real_system_calls();
    const replace_case cases[] = {
        {.name = "fchmod", .fchmod = refuse_fchmod, .rename = real.rename},
        {.name = "rename", .fchmod = real.fchmod, .rename = refuse_rename},
    };
    for (const replace_case& c : cases) {
        write_file(scratch / "in.txt", "a\n");
        fs::remove(scratch / "_kodrix_.tmp");
        EXPECT_EXIT(
            {
                double_calls.calls().fchmod = c.fchmod;
                double_calls.calls().rename = c.rename;
                run_in_child({"-f", "-d", "in.txt"});
            },
            ::testing::ExitedWithCode(1), "")
            << c.name;
        EXPECT_EQ(file("printed"), "ERROR! Can not replace input file\n") << c.name;
        EXPECT_EQ(file("in.txt"), "a\n") << c.name;
        EXPECT_EQ(file("_kodrix_.tmp"), "a\r\n") << c.name;
    }
}

}  // namespace
}  // namespace kodrix
