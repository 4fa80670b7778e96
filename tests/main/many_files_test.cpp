// Many names under -f and --info, trees under -r, and what the run says about each file.
#include "support/end_to_end.hpp"
#include "support/iconv_oracle.hpp"
#include "support/pangram.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace kodrix {
namespace {

namespace fs = std::filesystem;
using kodrix_test::EndToEnd;
using kodrix_test::iconv_convert;
using kodrix_test::run_options;
using kodrix_test::run_result;
using kodrix_test::russian_pangram;

// Puts a CR before each LF without looking at the character before it, so the text passed in must
// have bare LF ends: "a\nb" becomes "a\r\nb", but "a\r\n" would become "a\r\r\n".
std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// The expected bytes come from iconv and not from the program under test, so an error in the
// program's own tables cannot hide by appearing on both sides of a comparison.
const std::string pangram_1251 = iconv_convert("UTF-8", "CP1251", russian_pangram);
const std::string pangram_866 = iconv_convert("UTF-8", "CP866", russian_pangram);
// As iconv writes it: Ъ at FF, where the code page has it.
const std::string pangram_koi8 = iconv_convert("UTF-8", "KOI8-R", russian_pangram);

// As `find -exec kodrix -f ... {} +` names them: in place, every option
// leaves a file of binary data as it was and says so; --binary converts it,
// and a named output gets what was asked, as always.
TEST_F(EndToEnd, NamedBinariesAreLeftAloneInPlaceUnlessAsked)
{
    const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\r\n", 19);
    const std::string zip("PK\x03\x04\x14\0\0\0\x08\0 \r\n\xC0\xE1\r\n", 18);
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"-u"}, {"-d", "-t4"}, {"-WD"}, {"-AU", "-u"}}) {
        make("logo.png", png);
        make("a.zip", zip);
        std::vector<std::string> arguments = {"-f"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"logo.png", "a.zip"});
        const run_result result = run(arguments);
        EXPECT_EQ(result.exit_code, 0) << options[0];
        EXPECT_EQ(result.errors, "kodrix: logo.png: skipped: binary\nkodrix: a.zip: skipped: binary\n") << options[0];
        EXPECT_EQ(file("logo.png"), png) << options[0];
        EXPECT_EQ(file("a.zip"), zip) << options[0];
    }
    EXPECT_EQ(run({"-f", "-u", "--binary", "logo.png"}).errors, "");
    EXPECT_EQ(file("logo.png"), std::string("\x89PNG\n\x1A\n\0\0\0\nIHDR\n", 17));
    EXPECT_EQ(run({"-u", "a.zip", "out.zip"}).exit_code, 0);
    EXPECT_EQ(file("out.zip"), std::string("PK\x03\x04\x14\0\0\0\x08\0 \n\xC0\xE1\n", 16));
}

TEST_F(EndToEnd, EveryNameUnderFIsConvertedAndAFailureStopsNoOther)
{
    make("a.txt", "a\r\n");
    make("c.txt", "c\r\n");
    make("d.txt", "d\r\n");
    // Options stand anywhere and apply to every file.
    const run_result result = run({"-f", "a.txt", "-w0", "missing.txt", "c.txt", "a-dir", "-u", "d.txt"});
    // Made only after the run, so it plays no part in the conversion, but the listing at the end
    // has to name it.
    fs::create_directory(scratch / "never");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(file("a.txt"), "a\n");
    EXPECT_EQ(file("c.txt"), "c\n");
    EXPECT_EQ(file("d.txt"), "d\n");
    // Each failed name gives one line here and one on the standard error. The two failures stand
    // before and after c.txt in the arguments, so its conversion shows that the run went on.
    EXPECT_EQ(result.output, "ERROR! Can not open input file\nERROR! Can not open input file\n");
    EXPECT_EQ(result.errors,
              "kodrix: missing.txt: No such file or directory\n"
              "kodrix: a-dir: No such file or directory\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.txt", "c.txt", "d.txt", "never"}));
}

TEST_F(EndToEnd, TheSameFileByAnyNameIsConvertedOnce)
{
    make("w.txt", pangram_1251);
    fs::create_hard_link(scratch / "w.txt", scratch / "hard.txt");
    const run_result result = run({"-f", "-WU", "w.txt", "w.txt", "hard.txt"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(file("w.txt"), russian_pangram);
    EXPECT_EQ(file("hard.txt"), pangram_1251) << "a second name of the file converted is left alone";
    EXPECT_EQ(result.errors,
              "kodrix: w.txt: skipped: same file\n"
              "kodrix: hard.txt: skipped: same file\n");
    // On one processor the skip is printed before any thread reaches it,
    // and a file comes after it: the skip stays a skip.
    make("w.txt", pangram_1251);
    make("other.txt", pangram_1251);
    run_options one_processor;
    one_processor.processors = 1;
    const run_result one = run({"-f", "-WU", "w.txt", "w.txt", "other.txt"}, one_processor);
    EXPECT_EQ(one.exit_code, 0) << one.errors;
    EXPECT_EQ(file("w.txt"), russian_pangram);
    EXPECT_EQ(file("other.txt"), russian_pangram);
}

// A tree of every kind of entry: what is converted, what is skipped and
// why, in the order of the walk (names in byte order, depth first).
// Hundreds of files met again by their hard links, by a directory given a
// second time, and after a directory in the listing as before it: each is
// converted once and every other name of it is skipped.
TEST_F(EndToEnd, EveryFileOfATreeMetAgainIsConvertedOnce)
{
    constexpr int files = 300;
    fs::create_directories(scratch / "t/a");
    fs::create_directories(scratch / "t/b");
    make("t/0.txt", pangram_1251);
    fs::create_hard_link(scratch / "t/0.txt", scratch / "t/z.txt");
    std::string expected;
    std::string again;
    for (int i = 0; i < files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.txt", i);
        make(std::string("t/a/") + name, pangram_1251);
        fs::create_hard_link(scratch / "t/a" / name, scratch / "t/b" / name);
        expected += std::string("kodrix: t/b/") + name + ": skipped: same file\n";
        again += std::string("kodrix: t/a/") + name + ": skipped: same file\n";
    }
    const run_result result = run({"-f", "-r", "-WU", "t", "t/a"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(result.errors, expected + "kodrix: t/z.txt: skipped: same file\n" + again);
    EXPECT_EQ(file("t/0.txt"), russian_pangram);
    EXPECT_EQ(file("t/z.txt"), pangram_1251);
    for (int i = 0; i < files; i += 37) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.txt", i);
        EXPECT_EQ(file(std::string("t/a/") + name), russian_pangram) << name;
        EXPECT_EQ(file(std::string("t/b/") + name), pangram_1251) << name;
    }
}

TEST_F(EndToEnd, ATreeIsWalkedInByteOrderWithItsSkips)
{
    fs::create_directories(scratch / "tree/sub");
    fs::create_directories(scratch / "tree/.git");
    fs::create_directories(scratch / "tree/CVS");
    make("tree/B.txt", crlf(pangram_koi8));
    make("tree/a.txt", crlf(pangram_1251));
    make("tree/sub/d.txt", crlf(pangram_866));
    make("tree/sub/u.txt", "\xEF\xBB\xBF" + crlf(russian_pangram));
    make("tree/.git/config", "x\r\n");
    make("tree/CVS/Root", "x\r\n");
    make("tree/image.png", std::string("\x89PNG\r\n\x1A\n\0\0", 10));
    make("tree/empty", "");
    fs::create_symlink("a.txt", scratch / "tree/link.txt");
    fs::create_directory_symlink("sub", scratch / "tree/link-dir");
    ASSERT_EQ(::mkfifo((scratch / "tree/fifo").c_str(), 0644), 0);
    make("named.png", std::string("a\r\n\0", 4));

    const run_result result = run({"-f", "-r", "-AU", "-u", "-v", "tree", "named.png"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors,
              "kodrix: tree/.git: skipped: version control\n"
              "kodrix: tree/B.txt: K (code page) -> U, 2 CR LF -> LF\n"
              "kodrix: tree/CVS: skipped: version control\n"
              "kodrix: tree/a.txt: W -> U, 2 CR LF -> LF\n"
              "kodrix: tree/fifo: skipped: not a regular file\n"
              "kodrix: tree/image.png: skipped: binary\n"
              "kodrix: tree/link-dir: skipped: symbolic link\n"
              "kodrix: tree/link.txt: skipped: symbolic link\n"
              "kodrix: tree/sub/d.txt: D -> U, 2 CR LF -> LF\n"
              "kodrix: tree/sub/u.txt: U -> U, 2 CR LF -> LF\n"
              "kodrix: named.png: skipped: binary\n");
    EXPECT_EQ(file("tree/B.txt"), russian_pangram);
    EXPECT_EQ(file("tree/a.txt"), russian_pangram);
    EXPECT_EQ(file("tree/sub/d.txt"), russian_pangram);
    EXPECT_EQ(file("tree/sub/u.txt"), "\xEF\xBB\xBF" + russian_pangram);
    EXPECT_EQ(file("tree/.git/config"), "x\r\n");
    EXPECT_EQ(file("tree/CVS/Root"), "x\r\n");
    EXPECT_EQ(file("tree/image.png"), std::string("\x89PNG\r\n\x1A\n\0\0", 10));
    EXPECT_EQ(file("named.png"), std::string("a\r\n\0", 4)) << "a file named is left alone in place too";
    const run_result forced = run({"-f", "-AU", "-u", "-v", "--binary", "named.png"});
    EXPECT_EQ(forced.errors, "kodrix: named.png: binary, not recoded, 1 CR LF -> LF\n");
    EXPECT_EQ(file("named.png"), std::string("a\n\0", 3)) << "--binary converts it";
    EXPECT_TRUE(fs::is_symlink(scratch / "tree/link.txt"));
    EXPECT_EQ(listing("tree"), (std::vector<std::string>{".git", "B.txt", "CVS", "a.txt", "empty", "fifo", "image.png",
                                                         "link-dir", "link.txt", "sub"}));

    // Given by name, a link to a directory and a version control directory are entered.
    const run_result entered = run({"-f", "-r", "-d", "tree/link-dir", "tree/.git"});
    EXPECT_EQ(entered.exit_code, 0) << entered.errors;
    EXPECT_EQ(file("tree/sub/d.txt"), crlf(russian_pangram));
    EXPECT_EQ(file("tree/.git/config"), "x\r\n");
}

// Past the start, what the detector reads on decides whether a file is
// binary, for the walk as for --info: a NUL byte beside the first letters
// beyond ASCII, 64 KiB in.
TEST_F(EndToEnd, AWalkAndInfoAgreeOnANulBytePastTheStart)
{
    fs::create_directory(scratch / "tree");
    std::string data(70 * 1024, 'x');
    data += "\r\n" + pangram_1251.substr(0, 6) + std::string(1, '\0') + pangram_1251.substr(6) + "\r\n";
    make("tree/data", data);
    for (const char* coding : {"-u", "-AU"}) {
        const run_result walked = run({"-f", "-r", coding, "tree"});
        EXPECT_EQ(walked.exit_code, 0) << coding;
        EXPECT_EQ(walked.errors, "kodrix: tree/data: skipped: binary\n") << coding;
        EXPECT_TRUE(file("tree/data") == data) << coding;
    }
    const run_result info = run({"--info", "-r", "tree"});
    EXPECT_EQ(info.output.substr(0, 7), "binary ");
}

TEST_F(EndToEnd, RWithoutFOrInfoIsIgnoredAndADirectoryWithoutRFails)
{
    fs::create_directory(scratch / "dir");
    make("dir/a.txt", "a\r\n");
    make("in.txt", "b\r\n");
    const run_result lone = run({"-r", "-u", "in.txt"});
    EXPECT_EQ(lone.exit_code, 0);
    EXPECT_EQ(lone.output, "b\n");
    const run_result directory = run({"-f", "-u", "dir"});
    EXPECT_EQ(directory.exit_code, 1);
    EXPECT_EQ(directory.output, "ERROR! Can not open input file\n");
    EXPECT_EQ(directory.errors, "kodrix: dir: Is a directory (use -r)\n");
    // Where -r would not walk it, no word of it.
    EXPECT_EQ(run({"-u", "dir", "out.txt"}).errors, "kodrix: dir: Is a directory\n");
    EXPECT_EQ(file("dir/a.txt"), "a\r\n");
}

// However many files run at once, each file's lines come in the order of
// the names, and every file is converted.
TEST_F(EndToEnd, ManyFilesSideBySideReportInTheOrderOfTheNames)
{
    std::vector<std::string> arguments = {"-f", "-v", "-WK", "-d"};
    std::string expected;
    // Some large enough for threads of their own.
    std::string large(300000, 'x');
    large += pangram_1251;
    const auto name_of = [](int i) {
        std::string name = "f";
        name += std::to_string(i);
        name += ".txt";
        return name;
    };
    const auto make_all = [&] {
        for (int i = 0; i < 300; ++i) {
            make(name_of(i), i % 50 == 0 ? large : pangram_1251);
        }
    };
    make("one.txt", pangram_1251);
    const std::string converted = run({"-WK", "-d", "one.txt"}).output;
    make_all();
    for (int i = 0; i < 300; ++i) {
        const std::string name = name_of(i);
        arguments.push_back(name);
        expected += "kodrix: ";
        expected += name;
        expected += ": W -> K, 2 LF -> CR LF\n";
    }
    for (int processors : {1, 2, 0}) {
        run_options options;
        options.processors = processors;
        const run_result result = run(arguments, options);
        EXPECT_EQ(result.exit_code, 0) << processors;
        EXPECT_EQ(result.errors, expected) << processors;
        EXPECT_EQ(file("f7.txt"), converted) << processors;
        make_all();
    }
    EXPECT_EQ(listing().size(), 301u) << "no private file is left behind";
}

// One file that fails among a thousand, and a process that may hold few
// descriptors: every other file is converted.
TEST_F(EndToEnd, AFailingFileAmongAThousandLeavesTheOthersConverted)
{
    std::vector<std::string> arguments = {"-f", "-u", "-w0"};
    for (int i = 0; i < 1000; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        make(name, "x\r\n");
        // f500 is made but its place in the arguments goes to a name that does not exist, so it
        // must keep its CR LF.
        arguments.push_back(i == 500 ? std::string("missing") : name);
    }
    const run_result result = run(arguments);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "ERROR! Can not open input file\n");
    EXPECT_EQ(result.errors, "kodrix: missing: No such file or directory\n");
    EXPECT_EQ(file("f0"), "x\n");
    EXPECT_EQ(file("f999"), "x\n");
    EXPECT_EQ(file("f500"), "x\r\n") << "not named";

    run_options few_descriptors;
    // Descriptors 0 to 11 are all the process may have, and the standard streams take three of
    // them. Twenty files cannot all be open together, so the run has to get by with fewer at once.
    few_descriptors.run_under = {"prlimit", "--nofile=12"};
    const run_result limited = run({"-f",  "-d",  "f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",  "f9",
                                    "f10", "f11", "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20"},
                                   few_descriptors);
    EXPECT_EQ(limited.exit_code, 0) << limited.errors;
    EXPECT_EQ(file("f20"), "x\r\n");
    // The missing name was never created and no private file remains, so the count is still the
    // 1000 files made.
    EXPECT_EQ(listing().size(), 1000u);
}

// However few descriptors the process may hold, as few as the standard
// streams and one file's two, the files waiting for their names and those
// converted keep back enough for the next: every file is converted. A low
// soft limit under a higher hard one is raised as far as the run wants.
TEST_F(EndToEnd, EveryFileIsConvertedUnderEveryLowLimitOfDescriptors)
{
    std::vector<std::string> arguments = {"-f", "-u"};
    for (int i = 0; i < 40; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        arguments.push_back(name);
    }
    for (const char* limit : {"5", "6", "7", "8", "9", "10", "12", "16", "24", "8:8192"}) {
        for (std::size_t i = 2; i < arguments.size(); ++i) {
            make(arguments[i], "x\r\n");
        }
        // Descriptors the test's own runner left open stay out of the count.
        std::string command = "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; exec prlimit --nofile=";
        command += limit;
        command += " \"$0\" \"$@\"";
        run_options limited;
        limited.run_under = {"sh", "-c", command};
        const run_result result = run(arguments, limited);
        EXPECT_EQ(result.exit_code, 0) << limit << ": " << result.errors;
        EXPECT_EQ(file("f0"), "x\n") << limit;
        EXPECT_EQ(file("f39"), "x\n") << limit;
    }
    EXPECT_EQ(listing().size(), 40u) << "no private file is left behind";
}

// Many names side by side: one that appears during its wait is converted,
// one that never does fails once its wait is over, and a closed standard
// error loses their messages but not the exit code.
TEST_F(EndToEnd, ManyNamesWaitEachForItsOwnAndLoseMessagesQuietly)
{
    for (const char* name : {"a", "c"}) {
        make(name, "x\r\n");
    }
    std::thread creator([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kodrix_test::create_file_whole(scratch / "b", "late\r\n");
    });
    const run_result waited = run({"-f", "-w10", "-u", "a", "b", "c"});
    creator.join();
    EXPECT_EQ(waited.exit_code, 0) << waited.errors;
    EXPECT_EQ(file("b"), "late\n");
    EXPECT_EQ(file("c"), "x\n");

    make("a", "x\r\n");
    const auto start = std::chrono::steady_clock::now();
    const run_result missing = run({"-f", "-w1", "-v", "-u", "a", "missing", "c"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.errors,
              "kodrix: a: 1 CR LF -> LF\nkodrix: missing: No such file or directory\nkodrix: c: line ends unchanged\n");
    EXPECT_EQ(file("a"), "x\n");

    make("a", "x\r\n");
    run_options without_errors;
    without_errors.closed = {2};
    const run_result quiet = run({"-f", "-w0", "-v", "-u", "a", "missing", "c"}, without_errors);
    EXPECT_EQ(quiet.exit_code, 1);
    EXPECT_EQ(quiet.output, "ERROR! Can not open input file\n");
    EXPECT_EQ(file("a"), "x\n");
}

// A walked file that cannot be opened will not come back: it is reported at
// once, not waited for as a name given is (-w20 would hold each for 20 s).
TEST_F(EndToEnd, AWalkedFileThatCannotBeOpenedIsNotWaitedFor)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may run it as another user";
    }
    fs::create_directory(scratch / "tree");
    for (const char* name : {"a", "locked1", "locked2", "z"}) {
        make(std::string("tree/") + name, "x\r\n");
    }
    fs::permissions(scratch / "tree/locked1", fs::perms::none);
    fs::permissions(scratch / "tree/locked2", fs::perms::none);
    ASSERT_EQ(::chown((scratch / "tree").c_str(), 65534, 65534), 0);
    for (const char* name : {"a", "z"}) {
        ASSERT_EQ(::chown((scratch / "tree" / name).c_str(), 65534, 65534), 0);
    }
    fs::permissions(scratch.path, fs::perms::all);
    run_options as_nobody;
    as_nobody.run_under = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const auto start = std::chrono::steady_clock::now();
    const run_result result = run({"-f", "-r", "-w20", "-u", "tree"}, as_nobody);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.errors, "kodrix: tree/locked1: Permission denied\nkodrix: tree/locked2: Permission denied\n");
    EXPECT_EQ(file("tree/a"), "x\n");
    EXPECT_EQ(file("tree/z"), "x\n");
}

// A real race, run a bounded number of times: another thread swaps a
// directory of the tree with a link to one outside it, and a file of the
// tree with a link to a file outside, back and forth as fast as it can,
// while the tree is converted in place. Whatever the moment, nothing
// outside the tree changes and nothing is made there.
TEST_F(EndToEnd, ATreeSwappedWithLinksWhileConvertedTurnsNothingOutside)
{
    fs::create_directories(scratch / "outside");
    make("outside/secret.txt", "s\r\n");
    std::atomic<bool> racing{true};
    int converted_inside = 0;
    for (int round = 0; round < 20; ++round) {
        fs::remove_all(scratch / "tree");
        fs::create_directories(scratch / "tree/zzz");
        for (int i = 0; i < 40; ++i) {
            std::string name = "tree/a";
            name += std::to_string(i);
            make(name, "x\r\n");
        }
        make("tree/zzz/secret.txt", "z\r\n");
        make("tree/secret.txt", "t\r\n");
        fs::create_directory_symlink("../outside", scratch / "tree/link");
        fs::create_symlink("../outside/secret.txt", scratch / "tree/file-link");
        racing = true;
        std::thread swapper([&] {
            const std::string tree = (scratch / "tree").string();
            while (racing.load()) {
                (void)::renameat2(AT_FDCWD, (tree + "/zzz").c_str(), AT_FDCWD, (tree + "/link").c_str(),
                                  RENAME_EXCHANGE);
                (void)::renameat2(AT_FDCWD, (tree + "/secret.txt").c_str(), AT_FDCWD, (tree + "/file-link").c_str(),
                                  RENAME_EXCHANGE);
            }
        });
        const run_result result = run({"-f", "-r", "-u", "tree"});
        racing = false;
        swapper.join();
        EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.errors;
        EXPECT_EQ(file("outside/secret.txt"), "s\r\n") << "round " << round;
        EXPECT_EQ(listing("outside"), (std::vector<std::string>{"secret.txt"})) << "round " << round;
        converted_inside += file("tree/a0") == "x\n" ? 1 : 0;
    }
    EXPECT_EQ(converted_inside, 20) << "the files no one swapped are converted";
}

// A directory named with a trailing separator: the names below it have one.
TEST_F(EndToEnd, ADirectoryNamedWithATrailingSlashOrAsTheCurrentOne)
{
    fs::create_directories(scratch / "tree/sub");
    make("tree/a.txt", "x\r\n");
    make("tree/sub/b.txt", "x\r\n");
    const run_result result = run({"-f", "-r", "-v", "-u", "tree/"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.errors, "kodrix: tree/a.txt: 1 CR LF -> LF\nkodrix: tree/sub/b.txt: 1 CR LF -> LF\n");
    EXPECT_EQ(file("tree/sub/b.txt"), "x\n");

    // The current directory, named as `.`, as `kodrix -f -r .` names it.
    make("tree/a.txt", "x\r\n");
    make("tree/sub/b.txt", "x\r\n");
    const run_result here = kodrix_test::run_kodrix(scratch / "tree", {"-f", "-r", "-v", "-u", "."});
    EXPECT_EQ(here.exit_code, 0);
    EXPECT_EQ(here.errors, "kodrix: ./a.txt: 1 CR LF -> LF\nkodrix: ./sub/b.txt: 1 CR LF -> LF\n");
    EXPECT_EQ(file("tree/sub/b.txt"), "x\n");
    EXPECT_EQ(kodrix_test::run_kodrix(scratch / "tree", {"-r", "--info", "."}).output,
              "ASCII         0        1        0 no-bom        0        0 ./a.txt\n"
              "ASCII         0        1        0 no-bom        0        0 ./sub/b.txt\n");
}

// A name that holds a control byte or bytes that are no UTF-8 cannot speak
// to the terminal or forge a line: every message and --info line shows it
// as GNU ls quotes it; other names, Cyrillic and blanks included, as they are.
TEST_F(EndToEnd, NamesThatCouldSpeakToTheTerminalAreQuoted)
{
    fs::create_directory(scratch / "tree");
    make("tree/t\033]0;x\a.txt", "a\r\n");
    make("tree/x\nkodrix: tree: ERROR forged line", "a\r\n");
    make("tree/\xCF\xF0\xE8", "a\r\n");
    make("tree/Привет мир.txt", "a\r\n");
    make("tree/\033[2J.png", std::string("\0", 1));
    const run_result converted = run({"-f", "-r", "-v", "-u", "tree"});
    EXPECT_EQ(converted.exit_code, 0);
    EXPECT_EQ(converted.errors,
              "kodrix: 'tree/'$'\\033''[2J.png': skipped: binary\n"
              "kodrix: 'tree/t'$'\\033'']0;x'$'\\a''.txt': 1 CR LF -> LF\n"
              "kodrix: 'tree/x'$'\\n''kodrix: tree: ERROR forged line': 1 CR LF -> LF\n"
              "kodrix: 'tree/'$'\\317\\360\\350': 1 CR LF -> LF\n"
              "kodrix: tree/Привет мир.txt: 1 CR LF -> LF\n");
    const run_result info = run({"--info", "-r", "tree"});
    EXPECT_EQ(
        info.output,
        "binary        0        0        0 no-bom        0        0 'tree/'$'\\033''[2J.png'\n"
        "ASCII         0        1        0 no-bom        0        0 'tree/t'$'\\033'']0;x'$'\\a''.txt'\n"
        "ASCII         0        1        0 no-bom        0        0 'tree/x'$'\\n''kodrix: tree: ERROR forged line'\n"
        "ASCII         0        1        0 no-bom        0        0 'tree/'$'\\317\\360\\350'\n"
        "ASCII         0        1        0 no-bom        0        0 tree/Привет мир.txt\n");
    const run_result missing = run({"-w0", "-u", "no\033such", "out.txt"});
    EXPECT_EQ(missing.errors, "kodrix: 'no'$'\\033''such': No such file or directory\n");
}

TEST_F(EndToEnd, InfoTellsEachFilesCodingAndLineEnds)
{
    fs::create_directories(scratch / "tree/.git");
    make("tree/dos.txt", crlf(pangram_866));
    make("tree/.git/x", "x");
    make("tree/bin", std::string("\0\n", 2));
    make("mixed.txt", "\ta\r\n b\nc\rd");
    make("bom.txt", "\xEF\xBB\xBF" + russian_pangram);
    make("empty.txt", "");
    // Counted past the 64 KiB the coding is found from.
    make("long.txt", std::string(70000, 'x') + "\r\n\ta\n b\rc");
    const run_result result =
        run({"--info", "-r", "-WK", "-f", "mixed.txt", "bom.txt", "tree", "empty.txt", "long.txt"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(result.output,
              "ASCII         1        1        1 no-bom        1        1 mixed.txt\n"
              "U             0        2        0 bom           0        1 bom.txt\n"
              "binary        0        1        0 no-bom        0        0 tree/bin\n"
              "D             2        0        0 no-bom        0        1 tree/dos.txt\n"
              "ASCII         0        0        0 no-bom        0        0 empty.txt\n"
              "ASCII         1        1        1 no-bom        1        1 long.txt\n");
    EXPECT_EQ(result.errors, "kodrix: tree/.git: skipped: version control\n");
    EXPECT_EQ(file("mixed.txt"), "\ta\r\n b\nc\rd") << "nothing is converted";

    run_options piping;
    piping.standard_input = crlf(pangram_koi8);
    const run_result piped = run({"--info"}, piping);
    EXPECT_EQ(piped.output, "K             2        0        0 no-bom        0        1 (standard input)\n");

    // Every message goes to the standard error, never among the lines.
    const run_result missing = run({"-w0", "--info", "missing.txt", "bom.txt"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.output, "U             0        2        0 bom           0        1 bom.txt\n");
    EXPECT_EQ(missing.errors, "ERROR! Can not open input file\nkodrix: missing.txt: No such file or directory\n");
}

// Every message case, with both its lines and where each goes; none ever
// reaches the converted stream.
TEST_F(EndToEnd, MessagesSayWhichFileAndWhyAndStayOutOfTheStream)
{
    struct message_case {
        const char* name;
        std::vector<std::string> arguments;
        std::string output;  // the standard output, or out.txt where the run names it
        std::string errors;
        run_options options = {};
    };
    make("in.txt", "text\n");
    make("locked.txt", "text\n");
    fs::permissions(scratch / "locked.txt", fs::perms::none);
    fs::permissions(scratch.path, fs::perms::all);
    fs::create_directory(scratch / "notes");
    const std::string missing = "ERROR! Can not open input file\nkodrix: missing.txt: No such file or directory\n";
    run_options as_nobody;
    as_nobody.run_under = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    run_options appending_to_input;
    appending_to_input.standard_output_file = (scratch / "in.txt").string();
    appending_to_input.append_to_output_file = true;
    run_options input_closed;
    input_closed.closed = {0};
    run_options into_a_full_device;
    into_a_full_device.standard_output_file = "/dev/full";
    into_a_full_device.standard_input = "text\n";
    const message_case cases[] = {
        {"missing-into-the-stream", {"-w0", "-KU", "missing.txt"}, "", missing},
        {"missing-into-a-named-output",
         {"-w0", "missing.txt", "out.txt"},
         "ERROR! Can not open input file\n",
         "kodrix: missing.txt: No such file or directory\n"},
        {"no-permission",
         {"-w0", "locked.txt"},
         "",
         "ERROR! Can not open input file\nkodrix: locked.txt: Permission denied\n",
         as_nobody},
        {"directory", {"notes"}, "", "ERROR! Can not open input file\nkodrix: notes: Is a directory\n"},
        {"info-on-a-directory",
         {"--info", "notes"},
         "",
         "ERROR! Can not open input file\nkodrix: notes: Is a directory (use -r)\n"},
        // The line --info could not write is the failure, with nothing to say.
        {"info-into-a-full-device", {"--info"}, "", "", into_a_full_device},
        {"read-error",
         {"/proc/self/mem"},
         "",
         "ERROR! Can not read input file\nkodrix: /proc/self/mem: Input/output error\n"},
        {"full-disk",
         {"in.txt", "/dev/full"},
         "ERROR! Can not write output file\n",
         "kodrix: /dev/full: No space left on device\n"},
        {"standard-output-is-the-input",
         {"in.txt"},
         "",
         "ERROR! Input and output are the same file\nkodrix: in.txt: the standard output is the input\n",
         appending_to_input},
        {"standard-input-closed",
         {"-u"},
         "",
         "ERROR! Can not read input file\nkodrix: (standard input): Bad file descriptor\n",
         input_closed},
        {"in-place",
         {"-f", "-w0", "missing.txt"},
         "ERROR! Can not open input file\n",
         "kodrix: missing.txt: No such file or directory\n"},
    };
    for (const message_case& c : cases) {
        if (!c.options.run_under.empty() && ::geteuid() != 0) {
            continue;  // only root may run it as another user
        }
        const run_result result = run(c.arguments, c.options);
        EXPECT_EQ(result.exit_code, 1) << c.name;
        EXPECT_EQ(result.output, c.output) << c.name;
        EXPECT_EQ(result.errors, c.errors) << c.name;
        EXPECT_EQ(file("in.txt"), "text\n") << c.name;
        fs::remove(scratch / "out.txt");
    }
}

}  // namespace
}  // namespace kodrix
