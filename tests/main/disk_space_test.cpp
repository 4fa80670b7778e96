// File systems of the tests' own: disk space on a small, nearly full one (what
// kodrix sets aside goes back and fails no run), and two that number files alike.
#include "support/end_to_end.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kodrix_test::EndToEnd;
using kodrix_test::read_file;
using kodrix_test::run_options;
using kodrix_test::run_result;

constexpr std::int64_t mib = 1024 * 1024;

int shell(const std::string& command)
{
    return std::system(command.c_str());
}

std::int64_t allocated_bytes(const fs::path& file)
{
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return static_cast<std::int64_t>(status.st_blocks) * 512;
}

std::int64_t free_bytes(const fs::path& directory)
{
    struct statvfs status {};
    EXPECT_EQ(::statvfs(directory.c_str(), &status), 0);
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

// An ext4 file system of its own, mounted from a file in the scratch
// directory: only root can make one, and only where loop devices work.
struct SmallDisk : EndToEnd {
    fs::path mount_point;
    bool mounted = false;

    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "only root can mount a file system of the test's own";
        }
        if (shell("command -v mkfs.ext4 >/dev/null 2>&1 && command -v mount >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "mkfs.ext4 or mount is missing";
        }
    }

    void TearDown() override
    {
        if (mounted) {
            shell("umount '" + mount_point.string() + "'");
        }
        if (second_mounted) {
            shell("umount '" + second_mount_point.string() + "'");
        }
    }

    fs::path second_mount_point;
    bool second_mounted = false;

    // Mounts a new file system of `size_mib` and fills it until `free` bytes are left.
    bool make_disk(int size_mib, std::int64_t free)
    {
        if (!mount_new(size_mib, "disk", mount_point)) {
            return false;
        }
        mounted = true;
        const std::int64_t filler = free_bytes(mount_point) - free;
        return filler <= 0 ||
               shell("fallocate -l " + std::to_string(filler) + " '" + (mount_point / "filler").string() + "'") == 0;
    }

    bool make_second_disk(int size_mib)
    {
        second_mounted = mount_new(size_mib, "second", second_mount_point);
        return second_mounted;
    }

    bool mount_new(int size_mib, const std::string& name, fs::path& mounted_at)
    {
        const fs::path image = scratch / (name + ".img");
        mounted_at = scratch / name;
        fs::create_directory(mounted_at);
        std::string made = "truncate -s " + std::to_string(size_mib) + "M '" + image.string() + "'";
        made += " && mkfs.ext4 -q -F -m 0 '" + image.string() + "' >/dev/null 2>&1";
        made += " && mount -o loop '" + image.string() + "' '" + mounted_at.string() + "' 2>/dev/null";
        return shell(made) == 0;
    }
};

// Lines of CR LF text: -u makes two thirds of it.
std::string crlf_text(std::int64_t size)
{
    std::string text;
    while (static_cast<std::int64_t>(text.size()) < size) {
        text += "x\r\n";
    }
    text.resize(static_cast<std::size_t>(size));
    return text;
}

// What -u makes of the text: a CR before an LF goes, one at the end is a
// line end of its own.
std::string without_cr(const std::string& text)
{
    std::string kept;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            kept += text[i];
        } else if (i + 1 == text.size()) {
            kept += '\n';
        }
    }
    return kept;
}

// A thousand files of a tree that -u makes smaller, on a file system with
// 2 MiB left, or with 40 inodes left: each fits alone, so none may fail among
// the others, whose private files wait for their batch's flush beside their
// old text.
void convert_a_thousand_files_that_fit_alone(const fs::path& disk, kodrix_test::EndToEnd& test)
{
    const fs::path tree = disk / "tree";
    const std::string text = crlf_text(40600);
    const run_result result = test.run({"-f", "-r", "-u", tree.string()});
    EXPECT_EQ(result.exit_code, 0) << result.errors.substr(0, 500);
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(read_file(tree / "f0") == without_cr(text));
    EXPECT_TRUE(read_file(tree / "f999") == without_cr(text));
}

void make_a_thousand_files(const fs::path& disk)
{
    fs::create_directory(disk / "tree");
    const std::string text = crlf_text(40600);
    for (int i = 0; i < 1000; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        kodrix_test::write_file(disk / "tree" / name, text);
    }
}

TEST_F(SmallDisk, ABatchOnANearlyFullDiskFailsNoFileThatFitsAlone)
{
    if (!mount_new(64, "disk", mount_point)) {
        GTEST_SKIP() << "no loop-mounted file system could be made here";
    }
    mounted = true;
    make_a_thousand_files(mount_point);
    const std::int64_t filler = free_bytes(mount_point) - 2 * mib;
    ASSERT_EQ(shell("fallocate -l " + std::to_string(filler) + " '" + (mount_point / "filler").string() + "'"), 0);
    convert_a_thousand_files_that_fit_alone(mount_point, *this);

    ASSERT_TRUE(make_second_disk(64));
    make_a_thousand_files(second_mount_point);
    fs::create_directory(second_mount_point / "inodes");
    int taken = 0;
    for (;; ++taken) {
        std::string name = "i";
        name += std::to_string(taken);
        const int made = ::open((second_mount_point / "inodes" / name).c_str(), O_WRONLY | O_CREAT, 0644);
        if (made < 0) {
            break;
        }
        ::close(made);
    }
    for (int i = taken - 40; i < taken; ++i) {
        std::string name = "i";
        name += std::to_string(i);
        fs::remove(second_mount_point / "inodes" / name);
    }
    convert_a_thousand_files_that_fit_alone(second_mount_point, *this);
}

TEST_F(SmallDisk, ARefusedReservationKeepsNothingPastTheEnd)
{
    // Less room than the input's size: the reservation is refused part of
    // the way, the output (two thirds of the input) still fits.
    if (!make_disk(32, 4 * mib)) {
        GTEST_SKIP() << "no loop-mounted file system could be made here";
    }
    const std::string text = crlf_text(5000000);
    make("in.txt", text);
    const fs::path out = mount_point / "out.txt";
    const run_result named = run({"-u", "in.txt", out.string()});
    EXPECT_EQ(named.exit_code, 0) << named.output;
    EXPECT_TRUE(read_file(out) == without_cr(text));
    EXPECT_LE(allocated_bytes(out), static_cast<std::int64_t>(fs::file_size(out)) + 64 * 1024);
    fs::remove(out);

    // In place, the input on the disk beside the private file.
    ASSERT_TRUE(shell("rm -f '" + (mount_point / "filler").string() + "'") == 0);
    kodrix_test::write_file(mount_point / "in.txt", text);
    const std::int64_t filler = free_bytes(mount_point) - 4 * mib;
    ASSERT_EQ(shell("fallocate -l " + std::to_string(filler) + " '" + (mount_point / "filler").string() + "'"), 0);
    const run_result in_place = run({"-f", "-u", (mount_point / "in.txt").string()});
    EXPECT_EQ(in_place.exit_code, 0) << in_place.output;
    EXPECT_TRUE(read_file(mount_point / "in.txt") == without_cr(text));
    EXPECT_LE(allocated_bytes(mount_point / "in.txt"),
              static_cast<std::int64_t>(fs::file_size(mount_point / "in.txt")) + 64 * 1024);
}

TEST_F(SmallDisk, AStandardOutputTheDiskCannotHoldKeepsWhatItWroteAndNothingPastIt)
{
    // Each large write's space is asked for just before it; once the disk
    // is full a request takes part and fails, the write fails where the
    // room ends, and no space is left set aside past what was written.
    if (!make_disk(32, 2 * mib)) {
        GTEST_SKIP() << "no loop-mounted file system could be made here";
    }
    const std::string text = crlf_text(5000000);
    make("in.txt", text);
    const fs::path out = mount_point / "out.txt";
    for (const int processors : {1, 0}) {
        run_options to_disk;
        to_disk.standard_output_file = out.string();
        to_disk.processors = processors;
        const run_result result = run({"-u", "in.txt"}, to_disk);
        EXPECT_EQ(result.exit_code, 1) << processors;
        EXPECT_EQ(result.errors.substr(0, result.errors.find('\n')), "ERROR! Can not write output file") << processors;
        const std::string written = read_file(out);
        EXPECT_GT(written.size(), static_cast<std::size_t>(mib)) << processors;
        EXPECT_TRUE(without_cr(text).compare(0, written.size(), written) == 0) << processors;
        EXPECT_LE(allocated_bytes(out), static_cast<std::int64_t>(written.size()) + 64 * 1024) << processors;
        fs::remove(out);
    }
}

TEST_F(SmallDisk, FilesOfTheSameNumberOnTwoFileSystemsAreNotTheSameFile)
{
    if (!make_disk(8, 4 * mib) || !make_second_disk(8)) {
        GTEST_SKIP() << "no loop-mounted file systems could be made here";
    }
    fs::remove(mount_point / "filler");
    const fs::path in = mount_point / "in.txt";
    const fs::path out = second_mount_point / "out.txt";
    kodrix_test::write_file(in, "a\r\n");
    kodrix_test::write_file(out, "old");
    struct stat in_status {};
    struct stat out_status {};
    ASSERT_EQ(::stat(in.c_str(), &in_status), 0);
    ASSERT_EQ(::stat(out.c_str(), &out_status), 0);
    if (in_status.st_ino != out_status.st_ino) {
        GTEST_SKIP() << "the new file systems gave their first files different numbers";
    }
    const run_result result = run({"-u", in.string(), out.string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(read_file(out), "a\n");
}

TEST_F(SmallDisk, TenInPlaceRunsAtOnceOnANearlyFullDisk)
{
    // Each run needs room for its own new file only; none may fail for
    // space another holds and does not need.
    if (!make_disk(64, 60 * mib)) {
        GTEST_SKIP() << "no loop-mounted file system could be made here";
    }
    const std::string text = crlf_text(2100000);
    std::vector<fs::path> files;
    for (char name = 'a'; name < 'a' + 10; ++name) {
        files.push_back(mount_point / (std::string("f") + name));
    }
    for (const fs::path& file : files) {
        kodrix_test::write_file(file, text);
    }
    // 30 MiB left beside the files: room for every run's new file at once.
    const std::int64_t filler = free_bytes(mount_point) - 30 * mib;
    ASSERT_EQ(shell("fallocate -l " + std::to_string(filler) + " '" + (mount_point / "filler").string() + "'"), 0);
    for (int trial = 0; trial < 3; ++trial) {
        for (const fs::path& file : files) {
            kodrix_test::write_file(file, text);
        }
        const int status = shell("cd '" + mount_point.string() +
                                 "' && ls f* | xargs -P10 -n1 '" KODRIX_BINARY "' -f -u >/dev/null 2>&1");
        EXPECT_EQ(status, 0) << "trial " << trial;
        for (const fs::path& file : files) {
            EXPECT_TRUE(read_file(file) == without_cr(text)) << "trial " << trial << ", " << file;
        }
    }
}

TEST_F(SmallDisk, ANamedOutputEndedBySignalKeepsNothingPastItsEnd)
{
    // The run is stopped once its output has grown, a TERM is sent, and it
    // goes on only to take it.
    if (!make_disk(160, 150 * mib)) {
        GTEST_SKIP() << "no loop-mounted file system could be made here";
    }
    std::string text;
    while (text.size() < static_cast<std::size_t>(100 * mib)) {
        text += "a line of text that kodrix copies\r\n";
    }
    make("in.txt", text);
    const fs::path out = mount_point / "out.txt";
    kodrix_test::started_run child =
        kodrix_test::start_kodrix(scratch.path, {"-u", "in.txt", out.string()}, {}, {.input_file = "/dev/null"});
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::error_code missing;
        const std::uintmax_t size = fs::file_size(out, missing);
        if ((!missing && size >= static_cast<std::uintmax_t>(2 * mib)) || std::chrono::steady_clock::now() > give_up) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::kill(child.pid, SIGSTOP);
    std::error_code missing;
    const bool set_aside = allocated_bytes(out) > static_cast<std::int64_t>(fs::file_size(out, missing)) + 64 * 1024;
    ::kill(child.pid, SIGTERM);
    ::kill(child.pid, SIGCONT);
    const int exit_code = kodrix_test::wait_for_end(child);
    if (exit_code != 128 + SIGTERM) {
        GTEST_SKIP() << "the run ended before the signal came";
    }
    EXPECT_TRUE(set_aside) << "no space was set aside ahead of the writes";
    EXPECT_LE(allocated_bytes(out), static_cast<std::int64_t>(fs::file_size(out)) + 64 * 1024);
}

}  // namespace
