// Opening with a wait, reading a coding table file, and the output that sets
// disk space aside ahead of its writes.
#include "main/file_access.hpp"
#include "base/private_file.hpp"
#include "support/run_binary.hpp"
#include "support/system_double.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kodrix {
namespace {

using kodrix_test::create_file_whole;
using kodrix_test::read_file;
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
        EXPECT_EQ(open_with_wait("missing", open_mode::read, wait).descriptor, -1) << wait;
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
    EXPECT_EQ(open_with_wait("missing", open_mode::read, 0.3).descriptor, -1);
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
        create_file_whole(late, "hello");
    });
    const int descriptor = open_with_wait(late, open_mode::read, 3.0).descriptor;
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
        EXPECT_EQ(std::string(loaded.bytes.begin(), loaded.bytes.end()), c.bytes.substr(0, c.expected_size)) << c.name;
    }
}

TEST(LoadTableFile, MissingFileAndFailedRead)
{
    scratch_directory scratch;
    EXPECT_EQ(load_table_file((scratch / "missing").string()).status, load_status::cannot_open);
    EXPECT_EQ(load_table_file("").status, load_status::cannot_open);
    EXPECT_EQ(load_table_file(scratch.path.string()).status, load_status::read_failed);  // a directory
}

// The size the file was seen to have only decides the first read: a file
// that grew or shrank since gives its start all the same.
TEST(ReadStart, ASizeSeenBeforeTheFileChangedStillGivesTheWholeStart)
{
    scratch_directory scratch;
    constexpr std::size_t sample = 65536;
    struct start_case {
        const char* name;
        std::size_t bytes;
        std::uint64_t size_seen;
    };
    const start_case cases[] = {
        {.name = "as seen", .bytes = 4096, .size_seen = 4096},
        {.name = "grew a byte", .bytes = 4097, .size_seen = 4096},
        {.name = "grew past the sample", .bytes = 100000, .size_seen = 10},
        {.name = "grew to the sample", .bytes = sample, .size_seen = 0},
        {.name = "shrank", .bytes = 100, .size_seen = 4096},
        {.name = "empty", .bytes = 0, .size_seen = 0},
        {.name = "not known", .bytes = 70000, .size_seen = UINT64_MAX},
    };
    for (const start_case& c : cases) {
        std::string bytes(c.bytes, 'x');
        for (std::size_t i = 0; i < bytes.size(); i += 7) {
            bytes[i] = static_cast<char>('a' + i % 26);
        }
        write_file(scratch / "in", bytes);
        const int descriptor = ::open((scratch / "in").c_str(), O_RDONLY);
        ASSERT_GE(descriptor, 0);
        input_source source{{descriptor, true}, {}};
        read_start(source, sample, c.size_seen);
        EXPECT_FALSE(source.start_failed) << c.name;
        EXPECT_EQ(std::string(source.start.begin(), source.start.end()), bytes.substr(0, sample)) << c.name;
        EXPECT_EQ(::close(descriptor), 0);
    }
}

// Writes `pieces` pieces of 512 KiB, piece n filled with the letter 'a' + n % 26.
std::string write_pieces(reserving_output& output, int pieces)
{
    const byte_sink sink = sink_of(output);
    std::string all;
    for (int piece = 0; piece < pieces; ++piece) {
        const std::string bytes(512 * 1024, static_cast<char>('a' + piece % 26));
        EXPECT_TRUE(sink.write(sink.context, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
        all += bytes;
    }
    return all;
}

std::int64_t allocated_bytes(int descriptor)
{
    struct stat status {};
    EXPECT_EQ(::fstat(descriptor, &status), 0);
    return static_cast<std::int64_t>(status.st_blocks) * 512;
}

TEST(ReservingOutput, SetsSpaceAsideAheadAndGivesBackWhatIsPastTheEnd)
{
    scratch_directory scratch;
    const std::string name = (scratch / "out.txt").string();
    const int descriptor = open_with_wait(name, open_mode::write, 0).descriptor;
    ASSERT_GE(descriptor, 0);
    reserving_output output{.stream = {descriptor, true}, .reserving = true, .planned = 64 * 1024 * 1024};
    const std::string expected = write_pieces(output, 21);  // 10.5 MiB: past a step, short of the next
    if (!output.reserving) {
        GTEST_SKIP() << "this file system sets no space aside";
    }
    EXPECT_GE(output.reserved, output.written);
    EXPECT_GT(allocated_bytes(descriptor), output.written + 1024 * 1024);
    release_reserved_space(output);
    EXPECT_LE(allocated_bytes(descriptor), output.written + 64 * 1024);
    ASSERT_TRUE(close_descriptor(descriptor));
    EXPECT_EQ(read_file(name), expected);
}

TEST(ReservingOutput, NoMoreThanThePlannedSizeIsSetAsideUntilTheOutputPassesIt)
{
    scratch_directory scratch;
    const int descriptor = open_with_wait((scratch / "out.txt").string(), open_mode::write, 0).descriptor;
    ASSERT_GE(descriptor, 0);
    reserving_output output{.stream = {descriptor, true}, .reserving = true, .planned = 3 * 512 * 1024};
    write_pieces(output, 1);
    if (!output.reserving) {
        GTEST_SKIP() << "this file system sets no space aside";
    }
    EXPECT_EQ(output.reserved, output.planned);
    EXPECT_LE(allocated_bytes(descriptor), output.planned + 64 * 1024);
    write_pieces(output, 2);  // up to the plan: nothing more
    EXPECT_EQ(output.reserved, output.planned);
    write_pieces(output, 1);  // past it: a step at a time
    EXPECT_GT(output.reserved, output.written + 1024 * 1024);
    release_reserved_space(output);
    EXPECT_LE(allocated_bytes(descriptor), output.written + 64 * 1024);
    ::close(descriptor);
}

TEST(ReservingOutput, WrittenAtPlacesFromSeveralThreadsThePlanGoesAsideAtOnce)
{
    // Pieces written out of order by four threads land at their places; the
    // first write sets the planned size aside (in one step, as it is below a
    // step of writes at places), the ones past it a step at a time, and what
    // is left past the end goes back.
    scratch_directory scratch;
    const std::string name = (scratch / "out.txt").string();
    const int descriptor = open_with_wait(name, open_mode::write, 0).descriptor;
    ASSERT_GE(descriptor, 0);
    std::mutex placing;
    reserving_output output{.stream = {descriptor, true}, .reserving = true, .planned = 40 * 512 * 1024};
    output.placing = &placing;
    const byte_sink sink = sink_of(output);
    ASSERT_NE(sink.write_at, nullptr);
    constexpr int pieces = 48;  // past the plan
    constexpr std::size_t piece = 512 * 1024;
    std::string expected;
    for (int n = 0; n < pieces; ++n) {
        expected += std::string(piece, static_cast<char>('a' + n % 26));
    }
    const auto* first = reinterpret_cast<const unsigned char*>(expected.data());
    ASSERT_TRUE(sink.write_at(sink.context, first, piece, 0));
    if (!output.reserving) {
        GTEST_SKIP() << "this file system sets no space aside";
    }
    EXPECT_EQ(output.reserved, output.planned);
    std::vector<std::thread> writers;
    for (int thread = 0; thread < 4; ++thread) {
        writers.emplace_back([&, thread] {
            for (int n = pieces - 1 - thread; n > 0; n -= 4) {
                const std::size_t place = static_cast<std::size_t>(n) * piece;
                const auto* bytes = reinterpret_cast<const unsigned char*>(expected.data()) + place;
                EXPECT_TRUE(sink.write_at(sink.context, bytes, piece, place));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(output.written, static_cast<std::int64_t>(expected.size()));
    EXPECT_GE(output.reserved, output.written);
    EXPECT_EQ(output.failed_at, no_failed_write);
    release_reserved_space(output);
    EXPECT_LE(allocated_bytes(descriptor), output.written + 64 * 1024);
    ASSERT_TRUE(close_descriptor(descriptor));
    EXPECT_TRUE(read_file(name) == expected);
}

// Writes the first and the third of three pieces at their places into a
// named output that the signals trim, then takes a TERM.
[[noreturn]] void write_around_a_hole_and_terminate(const std::string& name, const std::string& first,
                                                    const std::string& third)
{
    const int descriptor = open_with_wait(name, open_mode::write, 0).descriptor;
    std::mutex placing;
    reserving_output output{.stream = {descriptor, true}, .reserving = true};
    output.planned = static_cast<std::int64_t>(3 * first.size());
    output.placing = &placing;
    const byte_sink sink = sink_of(output);
    trim_output_on_signals(descriptor);
    const auto* const first_bytes = reinterpret_cast<const unsigned char*>(first.data());
    const auto* const third_bytes = reinterpret_cast<const unsigned char*>(third.data());
    const bool written = sink.write_at(sink.context, first_bytes, first.size(), 0) &&
                         sink.write_at(sink.context, third_bytes, third.size(), 2 * first.size());
    std::raise(written ? SIGTERM : SIGKILL);
    std::_Exit(0);
}

// A TERM that comes between two writes at places, the later one done and
// the earlier not yet made: the output is cut where its bytes stop being
// whole from its start, so that no hole of zero bytes is kept.
TEST(ReservingOutput, ASignalBetweenTwoWritesAtPlacesCutsBeforeTheHole)
{
    scratch_directory scratch;
    const std::string name = (scratch / "out.txt").string();
    const std::string first(64 * 1024, 'a');
    const std::string third(64 * 1024, 'c');
    EXPECT_EXIT(write_around_a_hole_and_terminate(name, first, third), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(read_file(name) == first);
}

// A refused request that took part of what it asked for, and a write that
// fails for want of the space set aside, as a nearly full disk gives them.
int fallocate_a_quarter_then_refuse(int descriptor, int mode, off_t offset, off_t length)
{
    (void)::fallocate(descriptor, mode, offset, length / 4);
    errno = ENOSPC;
    return -1;
}

int writes_refused = 0;

ssize_t refuse_one_write(int descriptor, const void* data, std::size_t size)
{
    if (writes_refused++ == 1) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(descriptor, data, size);
}

TEST(ReservingOutput, SpaceARefusedRequestTookGoesBackAtTheEnd)
{
    scratch_directory scratch;
    replaced_system_calls calls;
    calls.calls().fallocate = fallocate_a_quarter_then_refuse;
    const int descriptor = open_with_wait((scratch / "out.txt").string(), open_mode::write, 0).descriptor;
    ASSERT_GE(descriptor, 0);
    reserving_output output{.stream = {descriptor, true}, .reserving = true, .planned = 64 * 1024 * 1024};
    const std::string expected = write_pieces(output, 2);
    EXPECT_FALSE(output.reserving);
    release_reserved_space(output);
    EXPECT_LE(allocated_bytes(descriptor), output.written + 64 * 1024);
    ASSERT_TRUE(close_descriptor(descriptor));
    EXPECT_EQ(read_file(scratch / "out.txt"), expected);
}

TEST(ReservingOutput, AWriteThatFailsWhileSpaceIsSetAsideGivesItBackAndIsTriedAgain)
{
    scratch_directory scratch;
    replaced_system_calls calls;
    writes_refused = 0;
    calls.calls().write = refuse_one_write;
    const int descriptor = open_with_wait((scratch / "out.txt").string(), open_mode::write, 0).descriptor;
    ASSERT_GE(descriptor, 0);
    reserving_output output{.stream = {descriptor, true}, .reserving = true, .planned = 64 * 1024 * 1024};
    const std::string expected = write_pieces(output, 3);  // the second write is refused once
    if (writes_refused < 2) {
        GTEST_SKIP() << "the writes went another way";
    }
    EXPECT_FALSE(output.reserving);
    EXPECT_LE(allocated_bytes(descriptor), output.written + 64 * 1024);  // given back at the refusal
    ASSERT_TRUE(close_descriptor(descriptor));
    EXPECT_EQ(read_file(scratch / "out.txt"), expected);
    // Without space set aside, a refused write stays refused.
    writes_refused = 0;
    const int other = open_with_wait((scratch / "other.txt").string(), open_mode::write, 0).descriptor;
    reserving_output plain{.stream = {other, true}};
    const byte_sink sink = sink_of(plain);
    const unsigned char byte = 'x';
    EXPECT_TRUE(sink.write(sink.context, &byte, 1));
    EXPECT_FALSE(sink.write(sink.context, &byte, 1));
    ::close(other);
}

// The requests a standard output makes, each start with its length; the
// first `refusals_left` requests are made and then refused, as a full disk
// may take part of one and refuse it.
std::vector<std::pair<off_t, off_t>> requests;
int refused_requests = 0;

int note_request(int descriptor, int mode, off_t offset, off_t length)
{
    requests.emplace_back(offset, length);
    const int made = ::fallocate(descriptor, mode, offset, length);
    if (refused_requests > 0) {
        --refused_requests;
        errno = ENOSPC;
        return -1;
    }
    return made;
}

TEST(ReservingOutput, AStandardOutputSetsAsideEachLargeWriteWhereItLandsAndNothingMore)
{
    // The file already holds 1000 bytes, written by whoever shares it: the
    // writes go on from there, as `>` or `>>` and the commands before left it.
    scratch_directory scratch;
    const std::string name = (scratch / "out.txt").string();
    for (const bool appending : {false, true}) {
        SCOPED_TRACE(appending ? ">>" : ">");
        write_file(name, std::string(1000, 'o'));
        const int descriptor = ::open(name.c_str(), O_WRONLY | (appending ? O_APPEND : 0));
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::lseek(descriptor, appending ? 0 : 1000, SEEK_SET), appending ? 0 : 1000);
        ASSERT_EQ(next_write_position(descriptor), 1000);  // with O_APPEND, the end, not the offset
        replaced_system_calls calls;
        calls.calls().fallocate = note_request;
        requests.clear();
        reserving_output output{.stream = {descriptor, false}};
        output.next_write_at = next_write_position(descriptor);
        output.reserving_each_write = true;
        std::string expected(1000, 'o');
        expected += write_pieces(output, 1);
        const byte_sink sink = sink_of(output);
        const std::string short_write(100, '-');  // too small to be worth a request
        ASSERT_TRUE(sink.write(sink.context, reinterpret_cast<const unsigned char*>(short_write.data()), 100));
        expected += short_write + write_pieces(output, 1);
        const std::vector<std::pair<off_t, off_t>> each_write = {{1000, 512 * 1024},
                                                                 {1000 + 512 * 1024 + 100, 512 * 1024}};
        EXPECT_EQ(requests, each_write);
        EXPECT_FALSE(holds_space_ahead(output));
        EXPECT_LE(allocated_bytes(descriptor), static_cast<std::int64_t>(expected.size()) + 64 * 1024);
        ASSERT_TRUE(close_descriptor(descriptor));
        EXPECT_EQ(read_file(name), expected);
    }
    // A refusal ends the requests; the bytes still go out.
    write_file(name, "");
    const int descriptor = ::open(name.c_str(), O_WRONLY);
    replaced_system_calls calls;
    calls.calls().fallocate = note_request;
    requests.clear();
    refused_requests = 1;
    reserving_output output{.stream = {descriptor, false}, .reserving_each_write = true};
    const std::string expected = write_pieces(output, 3);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_FALSE(output.reserving_each_write);
    ASSERT_TRUE(close_descriptor(descriptor));
    EXPECT_EQ(read_file(name), expected);
}

TEST(ReservingOutput, WhereNoSpaceCanBeSetAsideTheBytesStillGoOut)
{
    // A pipe has no space to set aside: the first refusal ends the attempts.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::fcntl(ends[0], F_SETPIPE_SZ, 1024 * 1024), 1024 * 1024);  // the usual limit
    reserving_output output{.stream = {ends[1], true}, .reserving = true, .planned = 64 * 1024 * 1024};
    const std::string expected = write_pieces(output, 2);
    EXPECT_FALSE(output.reserving);
    release_reserved_space(output);
    ::close(ends[1]);
    std::string got(expected.size() + 1, '\0');
    std::size_t size = 0;
    for (ssize_t n = 0; (n = ::read(ends[0], got.data() + size, got.size() - size)) > 0;) {
        size += static_cast<std::size_t>(n);
    }
    ::close(ends[0]);
    got.resize(size);
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace kodrix
