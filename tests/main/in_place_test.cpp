// The in-place mode end to end: a private file, parallel runs, signals, names.
#include "support/end_to_end.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

namespace {

namespace fs = std::filesystem;
using kodrix_test::EndToEnd;
using kodrix_test::permissions_of;
using kodrix_test::read_file;
using kodrix_test::run_options;
using kodrix_test::run_result;
using kodrix_test::write_file;

using names = std::vector<std::string>;

int shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// Under -f every name is a file to convert: one that is missing fails
// alone, and makes no file of that name.
TEST_F(EndToEnd, InPlaceKeepsTheModeAndLeavesNothingBehind)
{
    make("script.sh", "#!/bin/sh\r\necho hi\r\n");
    fs::permissions(scratch / "script.sh", fs::perms(0755));
    const run_result result = run({"-f", "-u", "-w0", "never.txt", "script.sh"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "ERROR! Can not open input file\n");
    EXPECT_EQ(result.errors, "kodrix: never.txt: No such file or directory\n");
    EXPECT_EQ(file("script.sh"), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(permissions_of(scratch / "script.sh"), 0755u);
    EXPECT_EQ(listing(), names{"script.sh"});
}

// What a command prints, its last line feed dropped.
std::string output_of(const std::string& command)
{
    std::string printed;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char block[256];
        for (std::size_t got = 0; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) {
            printed.append(block, got);
        }
        ::pclose(pipe);
    }
    return printed;
}

TEST_F(EndToEnd, InPlaceKeepsTheAclTheAttributesAndTheSpecialBits)
{
    if (::geteuid() != 0 || shell("command -v setfacl getfacl setfattr getfattr >/dev/null") != 0) {
        GTEST_SKIP() << "needs root, and setfacl and setfattr (Debian's acl and attr)";
    }
    const std::string f = quoted(scratch / "f");
    make("f", "a\r\n");
    if (shell("chmod 640 " + f + " && setfacl -m u:nobody:rw " + f + " 2>/dev/null") != 0) {
        GTEST_SKIP() << "the file system keeps no ACL";
    }
    const std::string acl = output_of("getfacl -c " + f);
    ASSERT_EQ(run({"-f", "-u", "f"}).exit_code, 0);
    EXPECT_EQ(file("f"), "a\n");
    EXPECT_EQ(output_of("getfacl -c " + f), acl);  // user:nobody:rw-, group::r--, mask::rw- as they were

    // A directory's default ACL does not reach a file that had none.
    fs::create_directory(scratch / "shared");
    const std::string g = quoted(scratch / "shared" / "g");
    make("shared/g", "b\r\n");
    ASSERT_EQ(shell("chmod 644 " + g + " && setfacl -b " + g + " && setfacl -d -m u:nobody:rwx " +
                    quoted(scratch / "shared")),
              0);
    ASSERT_EQ(run({"-f", "-u", "shared/g"}).exit_code, 0);
    EXPECT_EQ(output_of("getfacl -c " + g), "user::rw-\ngroup::r--\nother::r--\n\n");

    // Extended attributes, trusted ones too as root, and a file capability
    // with the set-ID bits where the owner is kept.
    make("s", "c\r\n");
    const std::string s = quoted(scratch / "s");
    ASSERT_EQ(
        shell("chmod 6755 " + s + " && setfattr -n user.note -v hello " + s + " && setfattr -n trusted.mark -v 1 " + s +
              " && setfattr -n security.capability -v 0x0100000200200000000000000000000000000000 " + s),
        0);
    const std::string attributes = output_of("getfattr -d -m - " + s);
    ASSERT_EQ(run({"-f", "-u", "s"}).exit_code, 0);
    EXPECT_EQ(file("s"), "c\n");
    EXPECT_EQ(output_of("getfattr -d -m - " + s), attributes);
    EXPECT_EQ(permissions_of(scratch / "s"), 06755u);

    // Where the owner cannot be kept, the file becomes no set-ID program of
    // its new owner, nor keeps its capability.
    fs::permissions(scratch.path, fs::perms::all);
    ASSERT_EQ(shell("chmod 6777 " + s), 0);
    run_options as_nobody;
    as_nobody.run_under = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const run_result other_user = run({"-f", "-d", "s"}, as_nobody);
    EXPECT_EQ(other_user.exit_code, 0) << other_user.errors;
    EXPECT_EQ(file("s"), "c\r\n");
    EXPECT_EQ(permissions_of(scratch / "s"), 0777u);
    EXPECT_EQ(output_of("getfattr -n security.capability " + s + " 2>/dev/null"), "");
}

std::int64_t modified_nanoseconds(const fs::path& file)
{
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

TEST_F(EndToEnd, KeepTimesGivesTheConvertedFileTheInputsTimes)
{
    // In place and into a named output, for a short file and for a large one
    // (written by a thread of its own); without -k the time is the run's.
    const struct timespec long_ago[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    std::string large;
    while (large.size() < 2 * 1024 * 1024) {
        large += "a line\r\n";
    }
    for (const std::string& text : {std::string("a\r\n"), large}) {
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"-k", "-f", "-u", "in.txt"}, {"-u", "in.txt", "out.txt", "-k"}}) {
            make("in.txt", text);
            ASSERT_EQ(::utimensat(AT_FDCWD, (scratch / "in.txt").c_str(), long_ago, 0), 0);
            ASSERT_EQ(run(arguments).exit_code, 0) << arguments[0] << " " << text.size();
            const fs::path converted = scratch / (arguments[1] == "-f" ? "in.txt" : "out.txt");
            struct stat status {};
            ASSERT_EQ(::stat(converted.c_str(), &status), 0);
            EXPECT_EQ(status.st_mtim.tv_sec, long_ago[1].tv_sec) << text.size();
            EXPECT_EQ(status.st_mtim.tv_nsec, long_ago[1].tv_nsec) << text.size();
            EXPECT_EQ(status.st_atim.tv_sec, long_ago[0].tv_sec) << text.size();
            fs::remove(scratch / "out.txt");
        }
        make("in.txt", text);
        ASSERT_EQ(::utimensat(AT_FDCWD, (scratch / "in.txt").c_str(), long_ago, 0), 0);
        ASSERT_EQ(run({"-f", "-u", "in.txt"}).exit_code, 0);
        EXPECT_GT(modified_nanoseconds(scratch / "in.txt") / 1000000000, long_ago[1].tv_sec + 100000000);
    }
}

// A device has times of its own, which are no text's: -k with a device for
// input leaves the output the run's own time.
TEST_F(EndToEnd, KeepTimesTakesNoTimeOfADevice)
{
    const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    if (::mknod((scratch / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0 ||
        ::utimensat(AT_FDCWD, (scratch / "null").c_str(), long_ago, 0) != 0) {
        GTEST_SKIP() << "no device can be made here";
    }
    ASSERT_EQ(run({"-k", "-u", "null", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), "");
    EXPECT_GT(modified_nanoseconds(scratch / "out.txt") / 1000000000, long_ago[1].tv_sec + 100000000);
}

TEST_F(EndToEnd, InPlaceForAFileInAnotherDirectory)
{
    fs::create_directory(scratch / "sub");
    make("sub/a.txt", "a\n");
    EXPECT_EQ(run({"-f", "-d", "sub/a.txt"}).exit_code, 0);
    EXPECT_EQ(file("sub/a.txt"), "a\r\n");
    EXPECT_EQ(listing(), names{"sub"});
    EXPECT_EQ(listing("sub"), names{"a.txt"});
}

TEST_F(EndToEnd, InPlaceOnAnotherFileSystem)
{
    struct stat here {
    }, shm{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(scratch.path.c_str(), &here) != 0 || here.st_dev == shm.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    char pattern[] = "/dev/shm/kodrix-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path other = pattern;
    write_file(other / "a.txt", "a\n");
    fs::permissions(other / "a.txt", fs::perms(0640));
    const run_result result = run({"-f", "-d", (other / "a.txt").string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(read_file(other / "a.txt"), "a\r\n");
    EXPECT_EQ(permissions_of(other / "a.txt"), 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);
    EXPECT_TRUE(listing().empty());
    fs::remove_all(other);
}

TEST_F(EndToEnd, InPlaceOnASymbolicLinkReplacesTheLinkNotItsTarget)
{
    fs::create_directory(scratch / "elsewhere");
    make("elsewhere/target.txt", "t\n");
    fs::create_symlink("elsewhere/target.txt", scratch / "link.txt");
    EXPECT_EQ(run({"-f", "-d", "link.txt"}).exit_code, 0);
    EXPECT_FALSE(fs::is_symlink(scratch / "link.txt"));
    EXPECT_EQ(file("link.txt"), "t\r\n");
    EXPECT_EQ(file("elsewhere/target.txt"), "t\n");
    EXPECT_EQ(listing("elsewhere"), names{"target.txt"});
}

TEST_F(EndToEnd, AnExistingTemporaryNameIsNeverTouched)
{
    // Whatever "_kodrix_.tmp" is, a run with an input name leaves it alone:
    // a hard link to another file, a link to a victim, a file held open.
    struct planted_case {
        const char* name;
        void (*plant)(const fs::path& directory);
    };
    const planted_case cases[] = {
        {.name = "hard-link",
         .plant = [](const fs::path& d) { fs::create_hard_link(d / "victim.txt", d / "_kodrix_.tmp"); }},
        {.name = "symbolic-link",
         .plant = [](const fs::path& d) { fs::create_symlink("victim.txt", d / "_kodrix_.tmp"); }},
        {.name = "held-open", .plant = [](const fs::path& d) { write_file(d / "_kodrix_.tmp", "theirs\n"); }},
    };
    for (const planted_case& c : cases) {
        fs::remove(scratch / "_kodrix_.tmp");
        make("in.txt", "in\n");
        make("victim.txt", "victim\n");
        c.plant(scratch.path);
        std::ifstream held(scratch / "_kodrix_.tmp", std::ios::binary);
        const std::string before = file("_kodrix_.tmp");
        const run_result result = run({"-w0", "-f", "-d", "in.txt"});
        EXPECT_EQ(result.exit_code, 0) << c.name << result.output;
        EXPECT_EQ(file("in.txt"), "in\r\n") << c.name;
        EXPECT_EQ(file("victim.txt"), "victim\n") << c.name;
        EXPECT_EQ(file("_kodrix_.tmp"), before) << c.name;
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}), before) << c.name;
        EXPECT_NE(fs::hard_link_count(scratch / "in.txt"), 2u) << c.name;
    }
    // And a file of that name is simply converted when it is the input.
    make("_kodrix_.tmp", "x\n");
    EXPECT_EQ(run({"-f", "-d", "_kodrix_.tmp"}).exit_code, 0);
    EXPECT_EQ(file("_kodrix_.tmp"), "x\r\n");
}

TEST_F(EndToEnd, InPlaceWithoutInputNameWritesTheTemporaryName)
{
    // It is a new file: its mode is that of any new file, not the standard input's.
    run_options input;
    input.standard_input = "x\n";
    input.standard_input_mode = 0600;
    input.umask = 022;
    make("_kodrix_.tmp", "an older one\n");
    EXPECT_EQ(run({"-f", "-d"}, input).exit_code, 0);
    EXPECT_EQ(file("_kodrix_.tmp"), "x\r\n");
    EXPECT_EQ(permissions_of(scratch / "_kodrix_.tmp"), 0644u);
    EXPECT_EQ(listing(), names{"_kodrix_.tmp"});

    fs::remove(scratch / "_kodrix_.tmp");
    fs::create_directory(scratch / "_kodrix_.tmp");
    const run_result refused = run({"-f", "-d"}, input);
    EXPECT_EQ(refused.output, "ERROR! Can not open output file\n");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(listing(), names{"_kodrix_.tmp"});
}

TEST_F(EndToEnd, InPlaceWildcardTakesTheTemporaryName)
{
    make("_kodrix_.cc", "c\n");
    EXPECT_EQ(run({"-f", "-d", "*.cc"}).exit_code, 0);
    EXPECT_EQ(file("_kodrix_.cc"), "c\r\n");
    EXPECT_EQ(listing(), names{"_kodrix_.cc"});
}

TEST_F(EndToEnd, ADirectoryThatTakesNoNewFileIsReportedAtOnce)
{
    fs::create_directory(scratch / "locked");
    make("locked/a.txt", "a\n");
    if (shell("chattr +i " + quoted(scratch / "locked") + " 2>/dev/null") != 0) {
        GTEST_SKIP() << "chattr +i is not possible here";
    }
    const run_result result = run({"-f", "-d", "locked/a.txt"});
    shell("chattr -i " + quoted(scratch / "locked"));
    EXPECT_EQ(result.output, "ERROR! Can not replace input file\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(file("locked/a.txt"), "a\n");
    EXPECT_EQ(listing("locked"), names{"a.txt"});
    EXPECT_EQ(listing(), names{"locked"});
}

TEST_F(EndToEnd, NamesWithoutAStarAreUsedAsWritten)
{
    // A directory of 255 bytes with a file of the same name one level down.
    const std::string long_directory(255, 'p');
    fs::create_directories(scratch / long_directory / "sub");
    make(long_directory + "/in.txt", "outer\r\n");
    make(long_directory + "/sub/in.txt", "inner\r\n");
    EXPECT_EQ(run({"-f", "-u", long_directory + "/sub/in.txt"}).exit_code, 0);
    EXPECT_EQ(file(long_directory + "/sub/in.txt"), "inner\n");
    EXPECT_EQ(file(long_directory + "/in.txt"), "outer\r\n");

    struct name_case {
        const char* name;
        const char* input;
        const char* output;
    };
    const name_case cases[] = {
        {.name = "backslash", .input = "a\\b.txt", .output = "out.txt"},
        {.name = "final-dot", .input = "v1.", .output = "out"},
        {.name = "backslash-output", .input = "in.txt", .output = "c\\d.txt"},
    };
    for (const name_case& c : cases) {
        make(c.input, "x\n");
        const run_result result = run({"-w0", "-d", c.input, c.output});
        EXPECT_EQ(result.exit_code, 0) << c.name << result.output;
        EXPECT_EQ(file(c.output), "x\r\n") << c.name;
    }
}

// 200 small CR LF files, converted by 8 runs at a time: each must hold what a
// lone run makes of it, every run must succeed, and nothing may be left.
TEST_F(EndToEnd, ParallelInPlaceRunsInOneDirectory)
{
    fs::create_directory(scratch / "many");
    fs::create_directory(scratch / "expected");
    for (int i = 0; i < 200; ++i) {
        std::string text;
        for (int line = 0; line <= i % 17; ++line) {
            text += "file " + std::to_string(i) + " line " + std::to_string(line) +
                    std::string(static_cast<std::size_t>(i % 5), ' ') + "\r\n";
        }
        make("many/f" + std::to_string(i) + ".txt", text);
        ASSERT_EQ(
            run({"-u", "many/f" + std::to_string(i) + ".txt", "expected/f" + std::to_string(i) + ".txt"}).exit_code, 0);
    }
    const int status = shell("cd " + quoted(scratch / "many") + " && ls | xargs -P8 -n1 '" KODRIX_BINARY "' -f -u");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(listing("many"), listing("expected"));
    for (int i = 0; i < 200; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        EXPECT_EQ(file("many/" + name), file("expected/" + name)) << name;
    }
}

// Two runs of -WD over one file at once: the file is converted once or twice,
// never a mix of the two or of a run and the original.
TEST_F(EndToEnd, TwoInPlaceRunsOfOneFileAtOnce)
{
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        text += "\xE0\xE1\xE2 line " + std::to_string(i) + "\n";
    }
    make("in.txt", text);
    ASSERT_EQ(run({"-WD", "in.txt", "once.txt"}).exit_code, 0);
    ASSERT_EQ(run({"-WD", "once.txt", "twice.txt"}).exit_code, 0);
    for (int round = 0; round < 5; ++round) {
        make("in.txt", text);
        const int status =
            shell("cd " + quoted(scratch.path) +
                  " && { '" KODRIX_BINARY "' -f -WD in.txt & '" KODRIX_BINARY "' -f -WD in.txt & wait; }");
        EXPECT_EQ(status, 0);
        const std::string result = file("in.txt");
        EXPECT_TRUE(result == file("once.txt") || result == file("twice.txt")) << "round " << round;
        EXPECT_EQ(listing(), (names{"in.txt", "once.txt", "twice.txt"}));
    }
}

// A run that is ended by SIGTERM while it writes leaves the input as it was
// and no file of its own; it ends by that signal.
TEST_F(EndToEnd, TerminatedInPlaceRunLeavesTheInputAndNoFile)
{
    std::string tabs;
    for (int i = 0; i < 2000; ++i) {
        tabs += "\tx\n";
    }
    make("in.txt", tabs);  // -b1000000 makes 2 GB of it: the run lasts long enough
    kodrix_test::started_run child =
        kodrix_test::start_kodrix(scratch.path, {"-f", "-b1000000", "in.txt"}, {}, {.input_file = "/dev/null"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(kodrix_test::wait_for_end(child), 128 + SIGTERM) << "the run ended before the signal came";
    EXPECT_EQ(file("in.txt"), tabs);
    EXPECT_EQ(listing(), names{"in.txt"});
}

// In a root of its own (a chroot, without /proc), the private file of a file
// directly in / has a name from the start; a signal removes it.
TEST_F(EndToEnd, TerminatedInPlaceRunOfAFileInTheRootLeavesNothing)
{
    if (::geteuid() != 0 || shell("command -v chroot >/dev/null") != 0) {
        GTEST_SKIP() << "needs root and chroot";
    }
    fs::copy_file(KODRIX_BINARY, scratch / "kodrix");
    std::string tabs;
    for (int i = 0; i < 2000; ++i) {
        tabs += "\tx\n";
    }
    make("in.txt", tabs);
    run_options rooted;
    rooted.run_under = {"sh", "-c", "shift; exec chroot \"$(pwd)\" /kodrix \"$@\"",
                        "-"};  // the binary runs as /kodrix in its root
    if (run({"-u", "/in.txt", "/out.txt"}, rooted).exit_code != 0) {
        GTEST_SKIP() << "the binary does not run in a root of its own (it is not linked statically)";
    }
    fs::remove(scratch / "out.txt");
    kodrix_test::started_run child =
        kodrix_test::start_kodrix(scratch.path, {"-f", "-b1000000", "/in.txt"}, rooted, {.input_file = "/dev/null"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(kodrix_test::wait_for_end(child), 128 + SIGTERM) << "the run ended before the signal came";
    EXPECT_EQ(file("in.txt"), tabs);
    EXPECT_EQ(listing(), (names{"in.txt", "kodrix"}));
}

// Many files in place on one processor are converted a batch at a time and
// flushed together: one wait for the disk, not one for each file.
TEST_F(EndToEnd, ManyFilesOnOneProcessorAreFlushedTogether)
{
    if (shell("command -v strace >/dev/null 2>&1 && command -v taskset >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace or taskset is not installed";
    }
    std::string listed;
    for (int i = 0; i < 20; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        make(name, "a\r\n");
        listed += ' ';
        listed += name;
    }
    const fs::path trace = scratch.path.parent_path() / (scratch.path.filename().string() + ".trace");
    const int status =
        shell("cd " + quoted(scratch.path) + " && ASAN_OPTIONS=detect_leaks=0 taskset -c 0 strace -f -qq -o " +
              quoted(trace) + " -e trace=fdatasync,syncfs '" KODRIX_BINARY "' -f -u" + listed + " 2>/dev/null");
    const std::string calls = fs::exists(trace) ? read_file(trace) : std::string();
    fs::remove(trace);
    if (calls.empty()) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    EXPECT_EQ(status, 0) << calls;
    EXPECT_EQ(file("f0"), "a\n");
    EXPECT_EQ(file("f19"), "a\n");
    EXPECT_EQ(calls.find("fdatasync("), std::string::npos) << calls;
    const std::size_t first = calls.find("syncfs(");
    ASSERT_NE(first, std::string::npos) << calls;
    EXPECT_EQ(calls.find("syncfs(", first + 1), std::string::npos) << calls;
}

// The converted text reaches the disk before it takes the input's name.
TEST_F(EndToEnd, InPlaceFlushesBeforeTheRename)
{
    if (shell("command -v strace >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    make("in.txt", "a\r\n");
    const fs::path trace = scratch.path.parent_path() / (scratch.path.filename().string() + ".trace");
    // A sanitizer's leak check cannot run under a tracer; it has nothing to do with this test.
    const int status =
        shell("cd " + quoted(scratch.path) + " && ASAN_OPTIONS=detect_leaks=0 strace -qq -o " + quoted(trace) +
              " -e trace=fsync,fdatasync,rename,renameat,renameat2 '" KODRIX_BINARY "' -f -u in.txt 2>/dev/null");
    const std::string calls = fs::exists(trace) ? read_file(trace) : std::string();
    fs::remove(trace);
    if (calls.empty()) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    EXPECT_EQ(status, 0) << calls;
    EXPECT_EQ(file("in.txt"), "a\n");
    const std::size_t flush = calls.find("fdatasync(");
    const std::size_t rename = calls.find("rename");
    ASSERT_NE(flush, std::string::npos) << calls;
    ASSERT_NE(rename, std::string::npos) << calls;
    EXPECT_LT(flush, rename) << calls;
}

}  // namespace
