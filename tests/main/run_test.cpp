// The run sequence when a system call fails where no real file makes it fail.
#include "main/run.hpp"
#include "support/run_binary.hpp"
#include "support/system_double.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kodrix {
namespace {

namespace fs = std::filesystem;
using kodrix_test::read_file;
using kodrix_test::replaced_system_calls;
using kodrix_test::scratch_directory;
using kodrix_test::write_file;
using names = std::vector<std::string>;

// What the doubles saw: the descriptor the converted text went to, and its
// permission bits at the first write.
int output_descriptor = -1;
unsigned mode_while_written = 0;
bool terminate_at_first_write = false;
// The write to a file after which a TERM comes (0: none), and the call that
// makes the writes the double watches.
int terminate_after_write = 0;
int writes_to_files = 0;
ssize_t (*make_write)(int descriptor, const void* data, std::size_t size) = ::write;

bool is_standard_stream(int descriptor)
{
    return descriptor >= 0 && descriptor <= 2;
}

ssize_t watch_write(int descriptor, const void* data, std::size_t size)
{
    if (!is_standard_stream(descriptor) && output_descriptor < 0) {
        output_descriptor = descriptor;
        struct stat status {};
        ::fstat(descriptor, &status);
        mode_while_written = status.st_mode & 07777;
        if (terminate_at_first_write) {
            ::raise(SIGTERM);
        }
    }
    const ssize_t put = make_write(descriptor, data, size);
    if (!is_standard_stream(descriptor) && ++writes_to_files == terminate_after_write) {
        ::raise(SIGTERM);
    }
    return put;
}

int fail_close_of_output(int descriptor)
{
    const int result = ::close(descriptor);
    if (descriptor == output_descriptor && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

int refuse_unnamed_files(int directory, const char* name, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(directory, name, flags, mode);
}

int refuse_fdatasync(int)
{
    errno = EIO;
    return -1;
}

int refuse_fchmod(int, mode_t)
{
    errno = EPERM;
    return -1;
}

int refuse_linkat(int, const char*, int, const char*, int)
{
    errno = EPERM;
    return -1;
}

int refuse_rename(int, const char*, int, const char*)
{
    errno = EACCES;
    return -1;
}

// As refuse_unnamed_files, and the first new name is taken.
bool name_taken_once = true;

int find_the_first_name_taken(int directory, const char* name, int flags, mode_t mode)
{
    if ((flags & O_EXCL) != 0 && name_taken_once) {
        name_taken_once = false;
        errno = EEXIST;
        return -1;
    }
    return refuse_unnamed_files(directory, name, flags, mode);
}

// Fails the first read of a file, as a disk that gives way once; the
// standard streams still read.
bool first_read_of_a_file = true;

ssize_t fail_first_read_of_a_file(int descriptor, void* data, std::size_t capacity)
{
    if (descriptor > 2 && first_read_of_a_file) {
        first_read_of_a_file = false;
        errno = EIO;
        return -1;
    }
    return ::read(descriptor, data, capacity);
}

// Refuses to set the one extended attribute the test names.
const char* refused_attribute = "";

int refuse_one_attribute(int descriptor, const char* name, const void* value, std::size_t size, int flags)
{
    if (std::string(name) == refused_attribute) {
        errno = EPERM;
        return -1;
    }
    return ::fsetxattr(descriptor, name, value, size, flags);
}

// A disk with one bad place at 3 MiB: a write at a place that covers it fails,
// slowly, so that those past it are done first; those before and past it work.
constexpr off_t bad_place = 3 * 1024 * 1024;

ssize_t fail_over_the_bad_place(int descriptor, const void* data, std::size_t size, off_t offset)
{
    if (offset <= bad_place && bad_place < offset + static_cast<off_t>(size)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        errno = ENOSPC;
        return -1;
    }
    return ::pwrite(descriptor, data, size, offset);
}

// A TERM while the converters write side by side, sent at a moment that
// does not depend on the threads' speed: the write that covers the bad place
// waits for it, and it is sent once a write well past the bad place is done
// and every byte before the waiting write is written.
struct held_write {
    std::mutex lock;
    std::uint64_t written_before = 0;  // bytes written wholly before `from`
    std::uint64_t from = UINT64_MAX;   // where the waiting write begins
    bool past_done = false;
    std::atomic<bool> sent{false};
};
held_write held;

// Under held.lock: whether this thread is the one to send it.
bool time_to_send_term()
{
    if (held.sent.load() || !held.past_done || held.written_before != held.from) {
        return false;
    }
    held.sent.store(true);
    return true;
}

// Sent outside the lock: the handler may run in the sending thread.
void send_term_if(bool now)
{
    if (now) {
        ::kill(::getpid(), SIGTERM);  // to the process: the writing threads hold it blocked
    }
}

ssize_t terminate_while_the_bad_place_is_written(int descriptor, const void* data, std::size_t size, off_t offset)
{
    const bool covers_bad_place = offset <= bad_place && bad_place < offset + static_cast<off_t>(size);
    if (covers_bad_place) {
        bool now = false;
        {
            const std::lock_guard<std::mutex> guard(held.lock);
            held.from = static_cast<std::uint64_t>(offset);
            now = time_to_send_term();
        }
        send_term_if(now);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!held.sent.load() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
        }
    }
    const ssize_t put = ::pwrite(descriptor, data, size, offset);
    bool now = false;
    {
        const std::lock_guard<std::mutex> guard(held.lock);
        if (offset + static_cast<off_t>(size) <= bad_place) {
            held.written_before += size;
        }
        held.past_done = held.past_done || offset > 2 * bad_place;
        now = time_to_send_term();
    }
    send_term_if(now);
    return put;
}

// Lines of blanks and numbers, at least `size` bytes of them: enough blocks
// for the converters to write side by side.
std::string numbered_lines(std::size_t size)
{
    std::string text;
    for (int line = 0; text.size() < size; ++line) {
        text += "    line " + std::to_string(line) + "\n";
    }
    return text;
}

// A second read of a file fails, as a disk that gives way past the start.
int reads_of_a_file = 0;

ssize_t fail_second_read_of_a_file(int descriptor, void* data, std::size_t capacity)
{
    if (descriptor > 2 && ++reads_of_a_file == 2) {
        errno = EIO;
        return -1;
    }
    return ::read(descriptor, data, capacity);
}

// The first open is interrupted by a signal before it opened anything.
bool first_open = true;

int interrupt_first_open(const char* name, int flags, mode_t mode)
{
    if (first_open) {
        first_open = false;
        errno = EINTR;
        return -1;
    }
    return ::open(name, flags, mode);
}

// What -t4 makes of lines that start with at most one group of four blanks.
std::string leading_groups_as_tabs(const std::string& text)
{
    std::string out;
    bool line_start = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (line_start && text.compare(i, 4, "    ") == 0) {
            out += '\t';
            i += 3;
        } else {
            out += text[i];
        }
        line_start = text[i] == '\n';
    }
    return out;
}

// Writes take at most half of what they are given (at least one byte), as a
// file system may.
ssize_t write_half(int descriptor, const void* data, std::size_t size)
{
    return ::write(descriptor, data, is_standard_stream(descriptor) ? size : std::max<std::size_t>(size / 2, 1));
}

ssize_t write_half_at(int descriptor, const void* data, std::size_t size, off_t offset)
{
    return ::pwrite(descriptor, data, std::max<std::size_t>(size / 2, 1), offset);
}

// A file system that keeps no extended attributes and no ACL.
ssize_t no_attribute_list(int, char*, std::size_t)
{
    errno = ENOTSUP;
    return -1;
}

int no_attribute_to_remove(int, const char*)
{
    errno = ENOTSUP;
    return -1;
}

// A directory named "locked" cannot be opened; one named "breaking" gives
// two entries and then fails.
int refuse_locked(int directory, const char* name, int flags, mode_t mode)
{
    if (std::string(name).ends_with("locked")) {
        errno = EACCES;
        return -1;
    }
    return ::openat(directory, name, flags, mode);
}

DIR* breaking_directory = nullptr;
int entries_given = 0;
int breaking_descriptor = -1;

int open_watching_breaking(int directory, const char* name, int flags, mode_t mode)
{
    const int opened = refuse_locked(directory, name, flags, mode);
    if (std::string(name).ends_with("breaking")) {
        breaking_descriptor = opened;
    }
    return opened;
}

// The stream of a descriptor duplicated from the one that open gave.
DIR* stream_watching_breaking(int descriptor)
{
    DIR* stream = ::fdopendir(descriptor);
    struct stat mine {
    }, watched{};
    const bool breaking = breaking_descriptor >= 0 && ::fstat(descriptor, &mine) == 0 &&
                          ::fstat(breaking_descriptor, &watched) == 0 && mine.st_ino == watched.st_ino;
    if (breaking) {
        breaking_directory = stream;
        entries_given = 0;
    } else if (stream == breaking_directory) {
        breaking_directory = nullptr;  // the closed one's memory, taken again
    }
    return stream;
}

struct dirent* fail_part_way(DIR* directory)
{
    for (;;) {
        struct dirent* entry = ::readdir(directory);
        if (directory != breaking_directory || entry == nullptr) {
            return entry;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            return entry;
        }
        if (++entries_given > 2) {
            errno = EIO;
            return nullptr;
        }
        return entry;
    }
}

// Another user's move, made by a double at the moment kodrix opens an
// entry of that name (with those flags), or at the first flush after that
// open, once the file is read and before the rename.
struct planned_swap {
    const char* entry = "";
    // Where the name stands in more than one directory of the walk (tree/
    // and tree/zzz/ both hold f.txt, converted at once), the one it is in.
    const char* in = nullptr;
    int flags = 0;          // an open with all of these set
    bool at_flush = false;  // the flush after that open instead
    void (*swap)() = nullptr;
    bool done = false;
    bool opened = false;
};
planned_swap swap_plan;

void swap_now()
{
    swap_plan.done = true;
    swap_plan.swap();
}

bool in_planned_directory(int directory)
{
    struct stat there {
    }, planned{};
    return swap_plan.in == nullptr || (::fstat(directory, &there) == 0 && ::stat(swap_plan.in, &planned) == 0 &&
                                       there.st_dev == planned.st_dev && there.st_ino == planned.st_ino);
}

int swap_then_open(int directory, const char* name, int flags, mode_t mode)
{
    const bool planned = std::string_view(swap_plan.entry) == name && (flags & swap_plan.flags) == swap_plan.flags &&
                         in_planned_directory(directory);
    if (!swap_plan.done && !swap_plan.at_flush && planned) {
        swap_now();
    }
    const int opened = ::openat(directory, name, flags, mode);
    swap_plan.opened = swap_plan.opened || planned;
    return opened;
}

int swap_then_flush(int descriptor)
{
    if (!swap_plan.done && swap_plan.at_flush && swap_plan.opened) {
        swap_now();
    }
    return ::fdatasync(descriptor);
}

// The flush of files finished together: one for their file system.
int swap_then_flush_all(int descriptor)
{
    if (!swap_plan.done && swap_plan.at_flush && swap_plan.opened) {
        swap_now();
    }
    return ::syncfs(descriptor);
}

struct RunWithFailingCall : ::testing::Test {
    scratch_directory scratch;
    replaced_system_calls double_calls;

    // Runs kodrix in this process, in the child that the death test forks,
    // from the scratch directory and with its standard output in a file.
    // Where `output` is given, the standard output is that descriptor.
    [[noreturn]] void run_in_child(std::vector<std::string> words, int output = -1)
    {
        if (::chdir(scratch.path.c_str()) != 0) {
            std::_Exit(126);
        }
        const int printed = output >= 0 ? output : ::open("printed", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(printed, 1);
        ::close(printed);
        double_calls.calls().write = watch_write;
        words.insert(words.begin(), "kodrix");
        std::vector<const char*> argv;
        for (const std::string& word : words) {
            argv.push_back(word.c_str());
        }
        std::exit(run_kodrix(static_cast<int>(argv.size()), argv.data()));
    }

    std::string file(const std::string& name) { return read_file(scratch / name); }
    names listing() { return kodrix_test::listing(scratch.path); }
};

TEST_F(RunWithFailingCall, FailedCloseOfANamedOutputKeepsIt)
{
    write_file(scratch / "in.txt", "a\n");
    EXPECT_EXIT(
        {
            double_calls.calls().close = fail_close_of_output;
            run_in_child({"-d", "in.txt", "out.txt"});
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(file("printed"), "ERROR! Can not write output file\n");
    EXPECT_EQ(file("in.txt"), "a\n");
    EXPECT_EQ(listing(), (names{"in.txt", "out.txt", "printed"}));  // kept as far as it got, as cp keeps it
}

// Each failure after the conversion leaves the input as it was and removes
// the private file, whether it was unnamed or had a name of its own.
TEST_F(RunWithFailingCall, FailuresOfTheInPlaceReplacementLeaveTheInputAndNothingElse)
{
    struct failure_case {
        const char* name;
        void (*fail)(system_calls& calls);
        const char* message;
    };
    const failure_case cases[] = {
        {.name = "flush",
         .fail = [](system_calls& c) { c.fdatasync = refuse_fdatasync; },
         .message = "Can not write output file"},
        {.name = "mode",
         .fail = [](system_calls& c) { c.fchmod = refuse_fchmod; },
         .message = "Can not replace input file"},
        {.name = "link",
         .fail = [](system_calls& c) { c.linkat = refuse_linkat; },
         .message = "Can not replace input file"},
        {.name = "close",
         .fail = [](system_calls& c) { c.close = fail_close_of_output; },
         .message = "Can not write output file"},
        {.name = "rename",
         .fail = [](system_calls& c) { c.renameat = refuse_rename; },
         .message = "Can not replace input file"},
    };
    for (bool unnamed : {true, false}) {
        for (const failure_case& c : cases) {
            if (!unnamed && std::string(c.name) == "link") {
                continue;  // a named private file is never linked
            }
            const std::string label = std::string(c.name) + (unnamed ? ", unnamed" : ", named");
            write_file(scratch / "in.txt", "a\n");
            EXPECT_EXIT(
                {
                    c.fail(double_calls.calls());
                    if (!unnamed) {
                        double_calls.calls().openat = refuse_unnamed_files;
                    }
                    run_in_child({"-f", "-d", "in.txt"});
                },
                ::testing::ExitedWithCode(1), "")
                << label;
            EXPECT_EQ(file("printed"), std::string("ERROR! ") + c.message + "\n") << label;
            EXPECT_EQ(file("in.txt"), "a\n") << label;
            EXPECT_EQ(listing(), (names{"in.txt", "printed"})) << label;
        }
    }
}

// Converters that write side by side at their places: one write fails while
// those past it may have been done. The output is cut where the failed one
// began, and holds every byte before it, as writes in order would leave it
// (the message is the failed write's, not one of the later ones').
TEST_F(RunWithFailingCall, AFailedWriteAtAPlaceLeavesTheOutputWholeUpToIt)
{
    if (usable_processors() < 2) {
        GTEST_SKIP() << "a named input and output are read and written at places from two processors on";
    }
    const std::string text = numbered_lines(8 * 1024 * 1024);
    std::string expected;
    for (char c : text) {
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    write_file(scratch / "in.txt", text);
    EXPECT_EXIT(
        {
            double_calls.calls().pwrite = fail_over_the_bad_place;
            run_in_child({"-d", "in.txt", "out.txt"});
        },
        ::testing::ExitedWithCode(1), "kodrix: out.txt: No space left on device");
    EXPECT_EQ(file("printed"), "ERROR! Can not write output file\n");
    const std::string kept = file("out.txt");
    EXPECT_GT(kept.size(), 2 * 1024 * 1024u);
    EXPECT_LE(kept.size(), static_cast<std::size_t>(bad_place));
    EXPECT_TRUE(expected.compare(0, kept.size(), kept) == 0);
    EXPECT_EQ(listing(), (names{"in.txt", "out.txt", "printed"}));
}

// Ended by a signal while the converters write side by side, a named output
// keeps only bytes that are whole from its start: the handler waits for the
// writes under way, and cuts where a write before the last one done had not
// been made yet, rather than leave a hole of zero bytes there.
TEST_F(RunWithFailingCall, ASignalWhileWrittenAtPlacesLeavesNoHole)
{
    if (usable_processors() < 2) {
        GTEST_SKIP() << "a named input and output are read and written at places from two processors on";
    }
    const std::string text = numbered_lines(12 * 1024 * 1024);
    write_file(scratch / "in.txt", text);
    EXPECT_EXIT(
        {
            double_calls.calls().pwrite = terminate_while_the_bad_place_is_written;
            run_in_child({"-u", "in.txt", "out.txt"});
        },
        ::testing::KilledBySignal(SIGTERM), "");
    // The write under way is waited for: the output is whole past the bad
    // place, as far as the next write not yet made.
    const std::string kept = file("out.txt");
    EXPECT_GT(kept.size(), static_cast<std::size_t>(bad_place));
    EXPECT_TRUE(text.compare(0, kept.size(), kept) == 0);
}

// A standard output that is a regular file is written at places from where
// its offset stood. A failed write or a signal leaves what it held before,
// then kodrix's bytes as far as they are whole (to the failed write; past
// the write the signal came in), never cuts it below the size it had, and
// leaves its offset at the end of those bytes, for whatever writes next.
TEST_F(RunWithFailingCall, AStandardOutputWrittenAtPlacesIsLeftWholeAfterAFailedWriteOrASignal)
{
    if (usable_processors() < 2) {
        GTEST_SKIP() << "a named input and output are read and written at places from two processors on";
    }
    const std::string text = numbered_lines(12 * 1024 * 1024);
    write_file(scratch / "in.txt", text);
    using pwrite_call = ssize_t (*)(int, const void*, std::size_t, off_t);
    struct shared_case {
        const char* name;
        pwrite_call write_at;
        bool by_signal;
        std::string before;  // what the output held
        std::size_t from;    // where its offset stood
    };
    const std::string longer(16 * 1024 * 1024, 'Z');
    const shared_case cases[] = {
        {"failed write after a head", fail_over_the_bad_place, false, "head\n", 5},
        {"failed write over a longer file", fail_over_the_bad_place, false, longer, 0},
        {"signal after a head", terminate_while_the_bad_place_is_written, true, "head\n", 5},
        {"signal over a longer file", terminate_while_the_bad_place_is_written, true, longer, 0},
    };
    for (const shared_case& c : cases) {
        write_file(scratch / "printed", c.before);
        // Opened here, its offset is the child's too: it is looked at after.
        const int shared = ::open((scratch / "printed").c_str(), O_WRONLY);
        ASSERT_GE(shared, 0);
        ASSERT_EQ(::lseek(shared, static_cast<off_t>(c.from), SEEK_SET), static_cast<off_t>(c.from));
        held.written_before = c.from;  // the child's writes begin there (it forks with this)
        const auto ended_as_expected = [&c](int status) {
            return c.by_signal ? ::testing::KilledBySignal(SIGTERM)(status) : ::testing::ExitedWithCode(1)(status);
        };
        EXPECT_EXIT(
            {
                double_calls.calls().pwrite = c.write_at;
                run_in_child({"-u", "in.txt"}, shared);
            },
            ended_as_expected, c.by_signal ? "" : "No space left on device")
            << c.name;
        const auto end = static_cast<std::size_t>(::lseek(shared, 0, SEEK_CUR));
        ::close(shared);
        const std::string kept = file("printed");
        EXPECT_EQ(kept.substr(0, c.from), c.before.substr(0, c.from)) << c.name;
        if (c.by_signal) {
            EXPECT_GT(end, static_cast<std::size_t>(bad_place)) << c.name;
        } else {
            EXPECT_GT(end, 2 * 1024 * 1024u) << c.name;
            EXPECT_LE(end, static_cast<std::size_t>(bad_place)) << c.name;
        }
        EXPECT_TRUE(text.compare(0, end - c.from, kept, c.from, end - c.from) == 0) << c.name;
        EXPECT_EQ(kept.size(), std::max(end, c.before.size())) << c.name;
    }
}

// A TERM once the standard output has taken two writes in turn.
int writes_to_standard_output = 0;

ssize_t terminate_after_two_writes_to_standard_output(int descriptor, const void* data, std::size_t size)
{
    const ssize_t put = ::write(descriptor, data, size);
    if (descriptor == 1 && size > 0 && ++writes_to_standard_output == 2) {
        ::kill(::getpid(), SIGTERM);
    }
    return put;
}

// Written in turn (here on one processor), the same standard output keeps on
// a signal every byte it took: nothing is cut, and its offset stays past
// them.
TEST_F(RunWithFailingCall, AStandardOutputWrittenInTurnKeepsWhatItTookOnASignal)
{
    const std::string text = numbered_lines(8 * 1024 * 1024);
    write_file(scratch / "in.txt", text);
    write_file(scratch / "printed", "head\n");
    const int shared = ::open((scratch / "printed").c_str(), O_WRONLY);
    ASSERT_GE(shared, 0);
    ASSERT_EQ(::lseek(shared, 0, SEEK_END), 5);
    EXPECT_EXIT(
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(static_cast<std::size_t>(std::max(::sched_getcpu(), 0)), &one);
            ::sched_setaffinity(0, sizeof one, &one);
            make_write = terminate_after_two_writes_to_standard_output;  // under watch_write
            run_in_child({"-u", "in.txt"}, shared);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    const auto end = static_cast<std::size_t>(::lseek(shared, 0, SEEK_CUR));
    ::close(shared);
    const std::string kept = file("printed");
    EXPECT_EQ(kept.size(), end);
    EXPECT_GT(kept.size(), 5 + 64 * 1024u);  // the two writes' bytes
    EXPECT_EQ(kept.substr(0, 5), "head\n");
    EXPECT_TRUE(text.compare(0, kept.size() - 5, kept, 5) == 0);
}

// A read that fails while -A reads the window it looks at is the input's// A read that fails while -A reads the window
// it looks at is the input's failure, in place and to a named output alike, even when the reads after it would work:
// nothing is converted from a window cut short.
TEST_F(RunWithFailingCall, AReadErrorWhileTheDetectorsWindowIsReadFailsTheInput)
{
    const std::string text = "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0!\n";  // W
    for (const names& words : {names{"-f", "-AU", "in.txt"}, names{"-AU", "in.txt", "out.txt"}}) {
        write_file(scratch / "in.txt", text);
        EXPECT_EXIT(
            {
                double_calls.calls().read = fail_first_read_of_a_file;
                run_in_child(words);
            },
            ::testing::ExitedWithCode(1), "kodrix: in.txt: Input/output error")
            << words[1];
        EXPECT_EQ(file("printed"), "ERROR! Can not read input file\n") << words[1];
        EXPECT_EQ(file("in.txt"), text) << words[1];
        fs::remove(scratch / "out.txt");
        EXPECT_EQ(listing(), (names{"in.txt", "printed"})) << words[1];
    }
}

TEST_F(RunWithFailingCall, AnAccessAclThatCannotBeSetKeepsTheInput)
{
    // The ACL gives a named user access: a file without it would lock that
    // user out, or widen the group's bits.
    write_file(scratch / "in.txt", "a\n");
    // The kernel's form of `user::rw-, user:nobody:rw-, group::r--, mask::rw-, other::---`.
    const unsigned char named_user[] = {
        0x02, 0x00, 0x00, 0x00,                          // the version
        0x01, 0x00, 0x06, 0x00, 0xff, 0xff, 0xff, 0xff,  // the owner
        0x02, 0x00, 0x06, 0x00, 0xfe, 0xff, 0x00, 0x00,  // user 65534
        0x04, 0x00, 0x04, 0x00, 0xff, 0xff, 0xff, 0xff,  // the group
        0x10, 0x00, 0x06, 0x00, 0xff, 0xff, 0xff, 0xff,  // the mask
        0x20, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff,  // others
    };
    if (::setxattr((scratch / "in.txt").c_str(), "system.posix_acl_access", named_user, sizeof named_user, 0) != 0) {
        GTEST_SKIP() << "the file system keeps no ACL";
    }
    const auto mode_before = fs::status(scratch / "in.txt").permissions();
    EXPECT_EXIT(
        {
            refused_attribute = "system.posix_acl_access";
            double_calls.calls().fsetxattr = refuse_one_attribute;
            run_in_child({"-f", "-d", "in.txt"});
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(file("printed"), "ERROR! Can not replace input file\n");
    EXPECT_EQ(file("in.txt"), "a\n");
    EXPECT_EQ(fs::status(scratch / "in.txt").permissions(), mode_before);
    EXPECT_EQ(listing(), (names{"in.txt", "printed"}));
}

TEST_F(RunWithFailingCall, AnotherAttributeThatCannotBeSetIsReportedAndTheRunGoesOn)
{
    write_file(scratch / "in.txt", "a\n");
    if (::setxattr((scratch / "in.txt").c_str(), "user.note", "kept", 4, 0) != 0 ||
        ::setxattr((scratch / "in.txt").c_str(), "user.other", "lost", 4, 0) != 0) {
        GTEST_SKIP() << "the file system keeps no user attributes";
    }
    EXPECT_EXIT(
        {
            refused_attribute = "user.other";
            double_calls.calls().fsetxattr = refuse_one_attribute;
            run_in_child({"-f", "-d", "in.txt"});
        },
        ::testing::ExitedWithCode(0), "^kodrix: in.txt: can not keep the extended attribute user.other\n$");
    EXPECT_EQ(file("in.txt"), "a\r\n");
    char value[8] = {};
    EXPECT_EQ(::getxattr((scratch / "in.txt").c_str(), "user.note", value, sizeof value), 4);
    EXPECT_EQ(std::string(value), "kept");
    EXPECT_LT(::getxattr((scratch / "in.txt").c_str(), "user.other", value, sizeof value), 0);
}

TEST_F(RunWithFailingCall, APrivateNameThatIsTakenIsLeftAloneForAnother)
{
    write_file(scratch / "in.txt", "a\n");
    EXPECT_EXIT(
        {
            double_calls.calls().openat = find_the_first_name_taken;
            run_in_child({"-f", "-d", "in.txt"});
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(file("in.txt"), "a\r\n");
    EXPECT_EQ(listing(), (names{"in.txt", "printed"}));
}

TEST_F(RunWithFailingCall, PrivateFileIsReadableByNoOtherWhileWritten)
{
    for (bool unnamed : {true, false}) {
        write_file(scratch / "in.txt", "a\n");
        fs::permissions(scratch / "in.txt", fs::perms(0644));
        EXPECT_EXIT(
            {
                if (!unnamed) {
                    double_calls.calls().openat = refuse_unnamed_files;
                }
                double_calls.calls().fchmod = [](int descriptor, mode_t mode) {
                    const std::string seen = std::to_string(mode_while_written) + "\n";
                    const int note = ::open("mode-seen", O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    (void)::write(note, seen.data(), seen.size());
                    ::close(note);
                    return ::fchmod(descriptor, mode);
                };
                run_in_child({"-f", "-d", "in.txt"});
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(file("mode-seen"), std::to_string(0600) + "\n") << (unnamed ? "unnamed" : "named");
        EXPECT_EQ(file("in.txt"), "a\r\n");
        EXPECT_EQ(fs::status(scratch / "in.txt").permissions(), fs::perms(0644));
        fs::remove(scratch / "mode-seen");
    }
}

TEST_F(RunWithFailingCall, SignalRemovesANamedPrivateFile)
{
    write_file(scratch / "in.txt", "a\n");
    EXPECT_EXIT(
        {
            double_calls.calls().openat = refuse_unnamed_files;
            terminate_at_first_write = true;
            run_in_child({"-f", "-d", "in.txt"});
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(file("in.txt"), "a\n");
    EXPECT_EQ(listing(), (names{"in.txt", "printed"}));
}

TEST_F(RunWithFailingCall, SignalIgnoredAtTheStartStaysIgnored)
{
    write_file(scratch / "in.txt", "a\n");
    EXPECT_EXIT(
        {
            std::signal(SIGTERM, SIG_IGN);
            double_calls.calls().openat = refuse_unnamed_files;
            terminate_at_first_write = true;
            run_in_child({"-f", "-d", "in.txt"});
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(file("in.txt"), "a\r\n");
    EXPECT_EQ(listing(), (names{"in.txt", "printed"}));
}

// --info reads past its start for the counts: a read that fails there
// fails the file, and no line is printed for it.
TEST_F(RunWithFailingCall, InfoWhoseReadFailsPastTheStartFailsTheFile)
{
    write_file(scratch / "in.txt", std::string(100000, 'x') + "\n");
    EXPECT_EXIT(
        {
            double_calls.calls().read = fail_second_read_of_a_file;
            run_in_child({"--info", "in.txt"});
        },
        ::testing::ExitedWithCode(1), "^ERROR! Can not read input file\nkodrix: in.txt: Input/output error\n$");
    EXPECT_EQ(file("printed"), "");
}

// An open that a signal interrupts is made again, also without a wait.
TEST_F(RunWithFailingCall, AnInterruptedOpenIsMadeAgainUnderW0)
{
    write_file(scratch / "in.txt", "a\n");
    EXPECT_EXIT(
        {
            double_calls.calls().open = interrupt_first_open;
            run_in_child({"-w0", "-d", "in.txt", "out.txt"});
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(file("out.txt"), "a\r\n");
}

// Writes that take only part of what they are given are made again for
// the rest: in order, and at places by the converters side by side.
TEST_F(RunWithFailingCall, WritesTakenOnlyInPartAreMadeAgainForTheRest)
{
    const std::string small = "    x\n";
    const std::string large = numbered_lines(4 * 1024 * 1024);
    for (const std::string* text : {&small, &large}) {
        write_file(scratch / "in.txt", *text);
        EXPECT_EXIT(
            {
                make_write = write_half;
                double_calls.calls().pwrite = write_half_at;
                run_in_child({"-t4", "in.txt", "out.txt"});
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_TRUE(file("out.txt") == leading_groups_as_tabs(*text)) << text->size();
    }
}

// Where the file system keeps no extended attributes, there is no ACL to
// carry over, and the file is replaced with its mode.
TEST_F(RunWithFailingCall, WithoutAclsInPlaceReplacesTheFile)
{
    write_file(scratch / "in.txt", "a\n");
    fs::permissions(scratch / "in.txt", fs::perms(0640));
    EXPECT_EXIT(
        {
            double_calls.calls().flistxattr = no_attribute_list;
            double_calls.calls().fremovexattr = no_attribute_to_remove;
            run_in_child({"-f", "-d", "in.txt"});
        },
        ::testing::ExitedWithCode(0), "^$");
    EXPECT_EQ(file("in.txt"), "a\r\n");
    EXPECT_EQ(fs::status(scratch / "in.txt").permissions(), fs::perms(0640));
}

// A directory that cannot be listed, and one whose listing fails part of
// the way, are failures of their own; what was listed is converted.
TEST_F(RunWithFailingCall, DirectoriesThatCannotBeListedAreReportedAndTheRestConverted)
{
    for (const char* directory : {"tree/locked", "tree/breaking", "tree/ok"}) {
        fs::create_directories(scratch / directory);
        for (const char* name : {"a", "b", "c", "d"}) {
            write_file(scratch / directory / name, "x\r\n");
        }
    }
    EXPECT_EXIT(
        {
            double_calls.calls().openat = open_watching_breaking;
            double_calls.calls().fdopendir = stream_watching_breaking;
            double_calls.calls().readdir = fail_part_way;
            run_in_child({"-f", "-r", "-u", "tree"});
        },
        ::testing::ExitedWithCode(1),
        "^kodrix: tree/breaking: Input/output error\nkodrix: tree/locked: Permission denied\n$");
    EXPECT_EQ(file("printed"), "ERROR! Can not open input file\nERROR! Can not open input file\n");
    int converted_there = 0;
    for (const char* name : {"a", "b", "c", "d"}) {
        EXPECT_EQ(file(std::string("tree/ok/") + name), "x\n") << name;
        EXPECT_EQ(file(std::string("tree/locked/") + name), "x\r\n") << name;
        converted_there += file(std::string("tree/breaking/") + name) == "x\n" ? 1 : 0;
    }
    EXPECT_EQ(converted_there, 2) << "the two entries listed before the failure";
}

// Written in turn (one processor), a named output that takes a TERM keeps
// what was written and gives back the space set aside past it.
TEST_F(RunWithFailingCall, ASignalIntoANamedOutputWrittenInTurnGivesBackTheSpaceAhead)
{
    const std::string text = numbered_lines(12 * 1024 * 1024);
    write_file(scratch / "in.txt", text);
    EXPECT_EXIT(
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(0, &one);
            (void)::sched_setaffinity(0, sizeof one, &one);
            terminate_after_write = 3;
            run_in_child({"-u", "in.txt", "out.txt"});
        },
        ::testing::KilledBySignal(SIGTERM), "");
    const std::string kept = file("out.txt");
    EXPECT_GT(kept.size(), 0u);
    EXPECT_TRUE(text.compare(0, kept.size(), kept) == 0);
    struct stat status {};
    ASSERT_EQ(::stat((scratch / "out.txt").c_str(), &status), 0);
    EXPECT_LE(static_cast<std::int64_t>(status.st_blocks) * 512, static_cast<std::int64_t>(kept.size()) + 64 * 1024);
}

// Whatever another user swaps into the tree between the walk and the open,
// or between the open and the rename, turns nothing outside it: the entry
// is opened in its directory without following a link and must be what the
// walk saw, and a file changed since it was read is not replaced. Each row
// makes its move at the moment the double says, as the race would.
TEST_F(RunWithFailingCall, WhatAnotherUserSwapsInTurnsNothing)
{
    struct swap_case {
        const char* name;
        std::vector<std::string> words;
        planned_swap plan;
        int exit_code;
        const char* errors;                                     // a regular expression
        std::vector<std::pair<const char*, const char*>> left;  // each file's bytes afterwards
        const char* still_a_link = nullptr;
    };
    const auto move_directory_for_a_link = [] {
        fs::rename("tree/zzz", "tree/zzz.real");
        fs::create_directory_symlink("../outside", "tree/zzz");
    };
    const auto move_file_for_a_link = [] {
        fs::rename("tree/f.txt", "f.txt.real");
        fs::create_symlink("../secret", "tree/f.txt");
    };
    const auto move_another_file_in = [] { fs::rename("other", "tree/f.txt"); };
    const auto put_a_fifo_there = [] {
        fs::remove("tree/f.txt");
        ::mkfifo("tree/f.txt", 0644);
    };
    const auto link_to_zero = [] {
        fs::remove("tree/f.txt");
        fs::create_symlink("/dev/zero", "tree/f.txt");
    };
    const auto append_a_line = [] {
        const int appending = ::open("tree/f.txt", O_WRONLY | O_APPEND);
        (void)::write(appending, "more\n", 5);
        ::close(appending);
    };
    const auto append_to_named = [] {
        const int appending = ::open("f.txt", O_WRONLY | O_APPEND);
        (void)::write(appending, "more\n", 5);
        ::close(appending);
    };
    const swap_case cases[] = {
        {"a directory for a link, after the walk",
         {"-f", "-r", "-u", "tree"},
         {.entry = "aaa.txt", .flags = O_NOFOLLOW, .swap = move_directory_for_a_link},
         0,
         "",
         {{"outside/f.txt", "x\r\n"}, {"tree/aaa.txt", "x\n"}},
         "tree/zzz"},
        {"a directory for a link, during the walk",
         {"-f", "-r", "-u", "tree"},
         {.entry = "zzz", .flags = O_DIRECTORY, .swap = move_directory_for_a_link},
         1,
         "^kodrix: tree/zzz: skipped: changed during the walk\n$",
         {{"outside/f.txt", "x\r\n"}, {"tree/aaa.txt", "x\n"}},
         "tree/zzz"},
        {"a walked file for a link",
         {"-f", "-r", "-u", "tree"},
         {.entry = "f.txt", .in = "tree", .flags = O_NOFOLLOW, .swap = move_file_for_a_link},
         1,
         "^kodrix: tree/f.txt: skipped: changed during the walk\n$",
         {{"secret", "s\r\n"}, {"tree/aaa.txt", "x\n"}},
         "tree/f.txt"},
        {"a walked file for another file",
         {"-f", "-r", "-u", "tree"},
         {.entry = "f.txt", .in = "tree", .flags = O_NOFOLLOW, .swap = move_another_file_in},
         1,
         "^kodrix: tree/f.txt: skipped: changed during the walk\n$",
         {{"tree/f.txt", "o\r\n"}}},
        {"a walked file for a FIFO, under --info",
         {"--info", "-r", "tree"},
         {.entry = "f.txt", .in = "tree", .flags = O_NOFOLLOW, .swap = put_a_fifo_there},
         1,
         "^kodrix: tree/f.txt: skipped: changed during the walk\n$",
         {}},
        {"a walked file for a link to /dev/zero, under --info",
         {"--info", "-r", "tree"},
         {.entry = "f.txt", .in = "tree", .flags = O_NOFOLLOW, .swap = link_to_zero},
         1,
         "^kodrix: tree/f.txt: skipped: changed during the walk\n$",
         {}},
        {"a walked file written while converted",
         {"-f", "-r", "-u", "tree"},
         {.entry = "f.txt", .in = "tree", .at_flush = true, .swap = append_a_line},
         1,
         "^kodrix: tree/f.txt: changed while converted, left as it was\n$",
         {{"tree/f.txt", "f\r\nmore\n"}, {"tree/aaa.txt", "x\n"}}},
        {"another file moved in before the flush",
         {"-f", "-r", "-u", "tree"},
         {.entry = "f.txt", .in = "tree", .at_flush = true, .swap = move_another_file_in},
         1,
         "^kodrix: tree/f.txt: changed while converted, left as it was\n$",
         {{"tree/f.txt", "o\r\n"}}},
        {"a named file's directory for a link, once it is open",
         {"-f", "-u", "tree/zzz/f.txt"},
         {.entry = "f.txt", .flags = O_NONBLOCK, .swap = move_directory_for_a_link},
         0,
         "",
         {{"outside/f.txt", "x\r\n"}, {"tree/zzz.real/f.txt", "z\n"}},
         "tree/zzz"},
        {"a named file written while converted",
         {"-f", "-u", "f.txt"},
         {.entry = "f.txt", .at_flush = true, .swap = append_to_named},
         1,
         "^kodrix: f.txt: changed while converted, left as it was\n$",
         {{"f.txt", "n\r\nmore\n"}}},
    };
    for (const swap_case& c : cases) {
        fs::remove_all(scratch / "tree");
        fs::remove_all(scratch / "outside");
        fs::remove(scratch / "f.txt.real");
        fs::create_directories(scratch / "tree/zzz");
        fs::create_directories(scratch / "outside");
        write_file(scratch / "tree/aaa.txt", "x\r\n");
        write_file(scratch / "tree/f.txt", "f\r\n");
        write_file(scratch / "tree/zzz/f.txt", "z\r\n");
        write_file(scratch / "outside/f.txt", "x\r\n");
        write_file(scratch / "secret", "s\r\n");
        write_file(scratch / "other", "o\r\n");
        write_file(scratch / "f.txt", "n\r\n");
        fs::permissions(scratch / "secret", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EXIT(
            {
                swap_plan = c.plan;
                double_calls.calls().openat = swap_then_open;
                double_calls.calls().fdatasync = swap_then_flush;
                double_calls.calls().syncfs = swap_then_flush_all;
                run_in_child(c.words);
            },
            ::testing::ExitedWithCode(c.exit_code), c.errors)
            << c.name;
        for (const auto& [name, bytes] : c.left) {
            EXPECT_EQ(file(name), bytes) << c.name << ": " << name;
        }
        if (c.still_a_link != nullptr) {
            EXPECT_TRUE(fs::is_symlink(scratch / c.still_a_link)) << c.name;
        }
        EXPECT_EQ(kodrix_test::listing(scratch / "outside"), names{"f.txt"}) << c.name << ": nothing made outside";
    }
}

}  // namespace
}  // namespace kodrix
