// The built binary run as a user runs it: bytes, exit codes and the files left.
#include "support/end_to_end.hpp"
#include "support/codings.hpp"
#include "support/iconv_oracle.hpp"
#include "support/pangram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kodrix_test::create_file_whole;
using kodrix_test::eight_bit_oracle;
using kodrix_test::EndToEnd;
using kodrix_test::iconv_convert;
using kodrix_test::kodrix_bytes;
using kodrix_test::oracle_coding;
using kodrix_test::permissions_of;
using kodrix_test::read_file;
using kodrix_test::run_kodrix;
using kodrix_test::run_options;
using kodrix_test::run_result;
using kodrix_test::scratch_directory;
using kodrix_test::start_kodrix;
using kodrix_test::started_run;
using kodrix_test::wait_for_end;
using kodrix_test::write_file;

// The directory comes in as a compile-time macro, so the tests do not depend on where they are
// started; usage.txt and help.utf8.txt are read from it as the expected texts.
const std::string fixtures = KODRIX_FIXTURES;

// ---- fatal errors: message, exit code, and no output file left behind

// The "ERROR!" line goes to the standard output unless that carries the
// converted text (fewer than two names and no -f); the line that says which
// file and why always goes to the standard error.
struct fatal_case {
    // A label for the failure messages; it is not handed to the run.
    const char* name;
    std::vector<std::string> arguments;
    // The text after "ERROR! "; the loop adds that prefix and the line end, so the table holds
    // neither.
    const char* message;
    const char* reason = nullptr;  // "NAME: REASON" of the second line; none for a bad word
    // Compared with whether out.txt exists after the run, so false demands that the failure came
    // before that file was made.
    bool output_opened = false;    // the failure came after the output was opened
    // Moves just the "ERROR!" line between the two expected streams; the line with the reason is
    // expected on the standard error either way.
    bool message_on_errors = false;
};

TEST_F(EndToEnd, FatalErrorsInTheirOrder)
{
    const fatal_case cases[] = {
        {.name = "both-letters-unknown", .arguments = {"-xy", "in.txt", "out.txt"}, .message = "Unknown input coding"},
        {.name = "input-letter-unknown", .arguments = {"-xW", "in.txt", "out.txt"}, .message = "Unknown input coding"},
        {.name = "output-letter-unknown",
         .arguments = {"-Wx", "in.txt", "out.txt"},
         .message = "Unknown output coding"},
        {.name = "coding-error-after-help",
         .arguments = {"-h", "-Wd"},
         .message = "Unknown output coding",
         .message_on_errors = true},
        {.name = "coding-error-before-help",
         .arguments = {"-XY", "-h"},
         .message = "Unknown input coding",
         .message_on_errors = true},
        {.name = "first-bad-word-wins",
         .arguments = {"-xy", "-Wx"},
         .message = "Unknown input coding",
         .message_on_errors = true},
        {.name = "table-file-missing",
         .arguments = {"-$missing.tab", "in.txt", "out.txt"},
         .message = "Can not open coding table file",
         .reason = "missing.tab: No such file or directory"},
        {.name = "table-file-empty-name",
         .arguments = {"-$", "in.txt", "out.txt"},
         .message = "Can not open coding table file",
         .reason = ": No such file or directory"},
        {.name = "table-file-before-bad-pair",
         .arguments = {"-$missing.tab", "-xy"},
         .message = "Can not open coding table file",
         .reason = "missing.tab: No such file or directory",
         .message_on_errors = true},
        {.name = "bad-pair-before-table-file",
         .arguments = {"-xy", "-$missing.tab"},
         .message = "Unknown input coding",
         .message_on_errors = true},
        {.name = "star-in-both",
         .arguments = {"*.txt", "*.out"},
         .message = "Can not resolve file path, name or extention",
         .reason = "*.txt: a '*' in the same part of both names"},
        {.name = "input-missing",
         .arguments = {"-w0", "missing.txt", "out.txt"},
         .message = "Can not open input file",
         .reason = "missing.txt: No such file or directory"},
        {.name = "input-missing-no-output-name",
         .arguments = {"-w0", "missing.txt"},
         .message = "Can not open input file",
         .reason = "missing.txt: No such file or directory",
         .message_on_errors = true},
        {.name = "input-empty-name",
         .arguments = {"-w0", ""},
         .message = "Can not open input file",
         .reason = ": No such file or directory",
         .message_on_errors = true},
        {.name = "input-before-output",
         .arguments = {"-w0", "missing.txt", "no/such/dir/out.txt"},
         .message = "Can not open input file",
         .reason = "missing.txt: No such file or directory"},
        {.name = "output-directory-missing",
         .arguments = {"-w0", "in.txt", "no/such/dir/out.txt"},
         .message = "Can not open output file",
         .reason = "no/such/dir/out.txt: No such file or directory"},
        {.name = "same-name",
         .arguments = {"-w0", "in.txt", "in.txt"},
         .message = "Input and output are the same file",
         .reason = "in.txt: the output is the input"},
        {.name = "same-by-wildcard",
         .arguments = {"-w0", "in.txt", "*.*"},
         .message = "Input and output are the same file",
         .reason = "in.txt: the output is the input"},
        {.name = "same-by-hard-link",
         .arguments = {"-w0", "in.txt", "hard.txt"},
         .message = "Input and output are the same file",
         .reason = "in.txt: the output is the input"},
        {.name = "same-by-symbolic-link",
         .arguments = {"-w0", "in.txt", "soft.txt"},
         .message = "Input and output are the same file",
         .reason = "in.txt: the output is the input"},
        {.name = "three-names", .arguments = {"in.txt", "out.txt", "third.txt"}, .message = "Too many file names"},
        {.name = "table-file-before-third-name",
         .arguments = {"-$missing.tab", "a", "b", "c"},
         .message = "Can not open coding table file",
         .reason = "missing.tab: No such file or directory"},
        {.name = "third-name-before-help", .arguments = {"-h", "a", "b", "c"}, .message = "Too many file names"},
        {.name = "table-file-is-a-directory",
         .arguments = {"-$a-directory", "in.txt", "out.txt"},
         .message = "Can not open coding table file",
         .reason = "a-directory: Is a directory"},
        {.name = "input-is-a-directory",
         .arguments = {"a-directory", "out.txt"},
         .message = "Can not open input file",
         .reason = "a-directory: Is a directory"},
        {.name = "in-place-input-is-a-directory",
         .arguments = {"-f", "a-directory"},
         .message = "Can not open input file",
         .reason = "a-directory: Is a directory (use -r)"},
        {.name = "in-place-input-is-a-fifo",
         .arguments = {"-f", "-u", "fifo"},
         .message = "Can not replace input file",
         .reason = "fifo: not a regular file"},
        {.name = "in-place-input-is-a-device",
         .arguments = {"-f", "-u", "null"},
         .message = "Can not replace input file",
         .reason = "null: not a regular file"},
        {.name = "output-device-full",
         .arguments = {"-w0", "in.txt", full_device()},
         .message = "Can not write output file",
         .reason = "full: No space left on device"},
        {.name = "long-expansion-into-a-full-device",
         .arguments = {"-b2000000000", "tabs.txt", full_device()},
         .message = "Can not write output file",
         .reason = "full: No space left on device"},
    };
    make("tabs.txt", std::string(20, '\t') + "x\n");
    fs::create_symlink("in.txt", scratch / "soft.txt");
    fs::create_symlink("/dev/null", scratch / "null");
    ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0644), 0);
    for (const fatal_case& c : cases) {
        make("in.txt", "text\n");
        make("_kodrix_.tmp", "tmp\n");
        fs::remove(scratch / "hard.txt");
        fs::create_hard_link(scratch / "in.txt", scratch / "hard.txt");
        fs::create_directory(scratch / "a-directory");
        const run_result result = run(c.arguments);
        const std::string message = std::string("ERROR! ") + c.message + "\n";
        const std::string reason = c.reason ? std::string("kodrix: ") + c.reason + "\n" : "";
        EXPECT_EQ(result.output, c.message_on_errors ? "" : message) << c.name;
        EXPECT_EQ(result.errors, (c.message_on_errors ? message : "") + reason) << c.name;
        EXPECT_EQ(result.exit_code, 1) << c.name;
        EXPECT_EQ(exists("out.txt"), c.output_opened) << c.name;
        fs::remove(scratch / "out.txt");
        EXPECT_EQ(file("in.txt"), "text\n") << c.name;
        EXPECT_EQ(file("_kodrix_.tmp"), "tmp\n") << c.name;
        EXPECT_TRUE(fs::is_symlink(scratch / "soft.txt")) << c.name;
        EXPECT_TRUE(fs::is_symlink(scratch / "full")) << c.name;
        EXPECT_TRUE(fs::is_symlink(scratch / "null")) << c.name;
        EXPECT_TRUE(fs::is_character_file("/dev/null")) << c.name;
        EXPECT_TRUE(fs::is_fifo(scratch / "fifo")) << c.name;
        EXPECT_EQ(listing(), (std::vector<std::string>{"_kodrix_.tmp", "a-directory", "fifo", "full", "hard.txt",
                                                       "in.txt", "null", "soft.txt", "tabs.txt"}))
            << c.name << ": a file was left behind";
    }
}

// The expected streams are exact here too, so a message that lands in the wrong stream, or in a
// converted file, shows up.
TEST_F(EndToEnd, ClosedStandardStreams)
{
    // No file the run opens takes the number of a closed stream; a closed
    // output takes no byte and a closed input gives none; a message meant
    // for a closed stream is lost, the exit code still tells.
    struct closed_case {
        const char* name;
        std::vector<std::string> arguments;
        // Descriptor numbers the run starts without: 0 for the input, 1 for the output, 2 for the
        // errors.
        std::vector<int> closed;
        // Has no default, unlike the texts below, so each case names the code it expects.
        int exit_code;
        std::string output = {};
        std::string errors = {};
        std::string out_txt = {};  // what out.txt holds afterwards, "" for no such file
    };
    // The case with all three streams closed is the sharpest: open() gives the lowest free number,
    // so in.txt could become descriptor 0 and out.txt descriptor 1, and anything meant for the
    // standard output would then go into the converted file. Usage and help with a closed output
    // expect the exit code alone, without a message.
    const closed_case cases[] = {
        {.name = "output-of-a-conversion",
         .arguments = {"-u", "in.txt"},
         .closed = {1},
         .exit_code = 1,
         .errors = "ERROR! Can not write output file\nkodrix: (standard output): Bad file descriptor\n"},
        {.name = "usage-text", .arguments = {}, .closed = {1}, .exit_code = 1},
        {.name = "help-text", .arguments = {"-h"}, .closed = {1}, .exit_code = 1},
        {.name = "input",
         .arguments = {"-u"},
         .closed = {0},
         .exit_code = 1,
         .errors = "ERROR! Can not read input file\nkodrix: (standard input): Bad file descriptor\n"},
        {.name = "input-in-place",
         .arguments = {"-f", "-u"},
         .closed = {0},
         .exit_code = 1,
         .output = "ERROR! Can not read input file\n",
         .errors = "kodrix: (standard input): Bad file descriptor\n"},
        {.name = "all-with-named-files",
         .arguments = {"-u", "in.txt", "out.txt"},
         .closed = {0, 1, 2},
         .exit_code = 0,
         .out_txt = "a\n"},
        {.name = "error-stream",
         .arguments = {"-u", "in.txt", "out.txt"},
         .closed = {2},
         .exit_code = 0,
         .out_txt = "a\n"},
        {.name = "output-and-a-missing-input",
         .arguments = {"-w0", "-u", "missing.txt"},
         .closed = {1},
         .exit_code = 1,
         .errors = "ERROR! Can not open input file\nkodrix: missing.txt: No such file or directory\n"},
    };
    for (const closed_case& c : cases) {
        // Its CR LF makes the work of -u visible: out.txt must hold "a" and a bare LF.
        make("in.txt", "a\r\n");
        run_options options;
        options.closed = c.closed;
        const run_result result = run(c.arguments, options);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(result.output, c.output) << c.name;
        EXPECT_EQ(result.errors, c.errors) << c.name;
        EXPECT_EQ(file("in.txt"), "a\r\n") << c.name;
        // A missing out.txt is read as the empty text, so the cases that should make none need no
        // field of their own.
        EXPECT_EQ(exists("out.txt") ? file("out.txt") : "", c.out_txt) << c.name;
        // Removing a file that is not there returns false and throws nothing, so this line serves
        // both kinds of case.
        std::filesystem::remove(scratch / "out.txt");
        EXPECT_EQ(listing(), (std::vector<std::string>{"in.txt"})) << c.name;
    }
}

// These runs look like errors or come close to a limit, yet each must succeed: one file named as
// both input and output, a tight limit on descriptors, and an in-place run without a name.
TEST_F(EndToEnd, RunsAtTheEdgesOfWhatTheyMeet)
{
    struct edge_case {
        const char* name;
        std::vector<std::string> arguments;
        // Words put before the binary and its arguments. With "sh -c", the shell therefore gets
        // the binary as $0 and the arguments as $@, which is how the pipe case starts it.
        std::vector<std::string> run_under = {};
        std::string output = {};
        std::string out_txt = {};  // what out.txt holds afterwards, "" for no such file
        std::string tmp = {};      // what _kodrix_.tmp holds afterwards, "" for no such file
    };
    // Twelve table files held open beside the three standard streams would need fifteen
    // descriptors, and the case allows twelve.
    std::vector<std::string> twelve_tables;
    for (int i = 0; i < 12; ++i) {
        twelve_tables.push_back("-$t.tab");
    }
    // The names come after the options, so one list serves as the complete command line.
    twelve_tables.insert(twelve_tables.end(), {"in.txt", "out.txt"});
    // A table file holds 255 bytes, with no entry for byte 0: the entry at index i belongs to byte
    // i + 1.
    std::string table_a_to_b(255, '\0');
    for (std::size_t i = 0; i < table_a_to_b.size(); ++i) {
        // Mapping b to c as well tells setting from chaining. Were the twelve tables applied one
        // after the other, a would become b and then c; set anew each time, a ends as b, which is
        // what out.txt must hold.
        table_a_to_b[i] = static_cast<char>(i + 1 == 'a' ? 'b' : i + 1 == 'b' ? 'c' : i + 1);
    }
    make("t.tab", table_a_to_b);  // each sets the entries anew: a becomes b
    // /dev/null as both names is allowed, unlike a regular file. In the second case -UW turns the
    // two UTF-8 bytes of the letter into 0xE0, and the -UU after it must leave that byte alone.
    // The last case has no name to replace, so the result goes to _kodrix_.tmp.
    const edge_case cases[] = {
        {.name = "dev-null-to-itself", .arguments = {"/dev/null", "/dev/null"}},
        {.name = "utf8-stage-then-uu", .arguments = {"-UW", "-UU", "u.txt", "out.txt"}, .out_txt = "\xE0\r\n"},
        // Each table file is closed before the next is opened, and before the input.
        {.name = "twelve-table-files-with-twelve-descriptors",
         .arguments = twelve_tables,
         .run_under = {"prlimit", "--nofile=12"},
         .out_txt = "b\r\n"},
        {.name = "in-place-from-a-pipe",
         .arguments = {"-f", "-u"},
         .run_under = {"sh", "-c", "cat in.txt | \"$0\" \"$@\""},
         .tmp = "a\n"},
    };
    for (const edge_case& c : cases) {
        make("in.txt", "a\r\n");
        // The letter is the Cyrillic one, bytes 0xD0 0xB0, and not the Latin a of the line above.
        make("u.txt", "а\r\n");
        run_options options;
        options.run_under = c.run_under;
        const run_result result = run(c.arguments, options);
        EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.output << result.errors;
        EXPECT_EQ(result.output, c.output) << c.name;
        EXPECT_EQ(exists("out.txt") ? file("out.txt") : "", c.out_txt) << c.name;
        EXPECT_EQ(exists("_kodrix_.tmp") ? file("_kodrix_.tmp") : "", c.tmp) << c.name;
        // Both possible results are cleared, so that a case which makes neither is not judged by
        // files of the one before.
        fs::remove(scratch / "out.txt");
        fs::remove(scratch / "_kodrix_.tmp");
    }
}

// Opening an output empties it, so the input has to be opened, and found to be readable, first.
// The old text of out.txt surviving shows that order.
TEST_F(EndToEnd, FailedInputLeavesAnExistingOutputAlone)
{
    fs::create_directory(scratch / "a-directory");
    // The first element spells out its type because the loop cannot deduce one from nested braces
    // alone; the others are then converted to it.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-w0", "missing.txt", "out.txt"},
                                                      {"a-directory", "out.txt"},
                                                      {"-f", "a-directory", "out.txt"}}) {
        // Written again for each command line, so each starts with a text that could be lost.
        make("out.txt", "keep\n");
        EXPECT_EQ(run(arguments).exit_code, 1) << ::testing::PrintToString(arguments);
        EXPECT_EQ(file("out.txt"), "keep\n") << ::testing::PrintToString(arguments);
    }
}

// A run that read the file it appends to would meet its own output as new input and might never
// reach the end. An empty input is let through: there is nothing to read, so nothing is written
// and the file stays empty.
TEST_F(EndToEnd, StandardOutputAppendingToTheInput)
{
    // The message goes to the standard error: never into the file it protects.
    struct append_case {
        const char* name;
        std::string text;
        int exit_code;
        std::string errors;
    };
    // The second line names the file the user gave, and says "standard output" because no output
    // name was given.
    const std::string same_file_lines =
        "ERROR! Input and output are the same file\nkodrix: in.txt: the standard output is the input\n";
    const append_case cases[] = {
        {.name = "text", .text = "text\n", .exit_code = 1, .errors = same_file_lines},
        {.name = "one-byte", .text = "x", .exit_code = 1, .errors = same_file_lines},
        {.name = "empty", .text = "", .exit_code = 0, .errors = ""},
    };
    for (const append_case& c : cases) {
        make("in.txt", c.text);
        run_options to_input;
        to_input.standard_output_file = (scratch / "in.txt").string();
        // Without appending, opening the file for the output would empty it before the run began,
        // and there would be no text left to protect.
        to_input.append_to_output_file = true;
        const run_result result = run({"-d", "in.txt"}, to_input);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(result.errors, c.errors) << c.name;
        // The same text before and after shows that neither converted bytes nor the message
        // reached the file.
        EXPECT_EQ(file("in.txt"), c.text) << c.name;
    }
}

// 3 MiB of CR LF lines: enough for the converters to write side by side.
std::string lines_that_u_shortens()
{
    std::string text;
    while (text.size() < 3 * 1024 * 1024) {
        text += "a line of text that -u shortens\r\n";
    }
    return text;
}

std::string without_carriage_returns(const std::string& text)
{
    std::string shortened;
    std::remove_copy(text.begin(), text.end(), std::back_inserter(shortened), '\r');
    return shortened;
}

TEST_F(EndToEnd, AStandardOutputFileSharedWithTheCommandsAroundGetsEveryByteAndNoSpacePastItsEnd)
{
    // The space of each large write is set aside where it lands, after what
    // the commands before wrote; -u makes less than its input, and nothing
    // may stay set aside past the end, read in turn or by threads.
    const std::string text = lines_that_u_shortens();
    make("in.txt", text);
    const std::string shortened = without_carriage_returns(text);
    for (const int processors : {1, 0}) {
        for (const bool appending : {false, true}) {
            SCOPED_TRACE(std::string(appending ? ">>" : ">") + " on " + std::to_string(processors) + " processors");
            make("out.txt", appending ? "old\n" : "");
            run_options around;
            around.standard_output_file = (scratch / "out.txt").string();
            around.append_to_output_file = appending;
            around.processors = processors;
            around.run_under = {"sh", "-c", "printf 'head\\n' && \"$0\" \"$@\" && printf 'tail\\n'"};
            const run_result result = run({"-u", "in.txt"}, around);
            EXPECT_EQ(result.exit_code, 0) << result.errors;
            const std::string expected = std::string(appending ? "old\n" : "") + "head\n" + shortened + "tail\n";
            EXPECT_TRUE(file("out.txt") == expected);
            struct stat status {};
            ASSERT_EQ(::stat((scratch / "out.txt").c_str(), &status), 0);
            EXPECT_LE(status.st_blocks * 512, status.st_size + 64 * 1024);
        }
    }
}

// A standard output opened to be written over (`1<>`) is written in place,
// at places by threads or in turn, and never cut below its size, as any
// writer leaves it: what lay past kodrix's bytes is still there.
TEST_F(EndToEnd, AStandardOutputWrittenOverInPlaceKeepsWhatLiesPastItsBytes)
{
    const std::string text = lines_that_u_shortens();
    make("in.txt", text);
    const std::string shortened = without_carriage_returns(text);
    const std::string old_bytes(text.size() + 4096, 'Z');
    const std::string out = (scratch / "out.txt").string();
    for (const int processors : {1, 0}) {
        SCOPED_TRACE(std::to_string(processors) + " processors");
        make("out.txt", old_bytes);
        run_options over;
        over.processors = processors;
        over.run_under = {"sh", "-c", "exec \"$0\" \"$@\" 1<>\"$KODRIX_OUT\""};
        over.environment = {"KODRIX_OUT=" + out};
        const run_result result = run({"-u", "in.txt"}, over);
        EXPECT_EQ(result.exit_code, 0) << result.errors;
        EXPECT_TRUE(file("out.txt") == shortened + old_bytes.substr(shortened.size()));
    }
}

// An exit code of 0 would tell a script that a text lost on a full device had been written; that
// holds for the usage and help texts as much as for a conversion.
TEST_F(EndToEnd, FullStandardOutputIsAnErrorForTextsAndConversions)
{
    make("in.txt", "text\n");
    run_options to_full;
    to_full.standard_output_file = (scratch / full_device()).string();
    // The empty list asks for the usage text, and the last one for the help text in another
    // coding.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"in.txt"}, {}, {"-h"}, {"-WD", "-?"}}) {
        EXPECT_EQ(run(arguments, to_full).exit_code, 1) << ::testing::PrintToString(arguments);
    }
}

// A text the output takes only in part (a size limit cuts it short) fails as well.
TEST_F(EndToEnd, TextsTheOutputTakesOnlyInPartAreAnError)
{
    run_options limited;
    limited.standard_output_file = (scratch / "out.txt").string();
    limited.file_size_limit = 8;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"--help"}, {"-h"}, {"-WU", "-?"}, {"--version"}}) {
        EXPECT_EQ(run(arguments, limited).exit_code, 1) << ::testing::PrintToString(arguments);
        EXPECT_EQ(file("out.txt").size(), 8u) << ::testing::PrintToString(arguments);
    }
}

TEST_F(EndToEnd, EndlessInputIntoAFullDeviceEnds)
{
    // After the first failed write nothing more is read: the run must end.
    const std::string command =
        "cd '" + scratch.path.string() + "' && yes | timeout 60 '" KODRIX_BINARY "' -u > " + full_device();
    // The status of a pipeline is that of its last command, here timeout, which passes on the exit
    // code of kodrix when it ends in time. The redirection is resolved after the cd, so a name
    // relative to the scratch directory works.
    const int status = std::system(command.c_str());
    // The exit code below has a meaning only if the shell ended normally, hence the ASSERT.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);  // 124 if timeout had to end it
}

TEST_F(EndToEnd, NamedOutputIsEmptiedAndMadeWithTheUsualMode)
{
    make("in.txt", "new\n");
    // Much longer than the four bytes that replace it, so any old bytes left past the new end
    // would show in the comparison.
    make("out.txt", std::string(1000, 'o'));
    run_options no_umask;
    // With no bits masked, the permissions of a new file are exactly those the run asked for:
    // 0666, read and write for everyone.
    no_umask.umask = 0;
    EXPECT_EQ(run({"in.txt", "out.txt"}, no_umask).exit_code, 0);
    EXPECT_EQ(file("out.txt"), "new\n");
    ASSERT_EQ(run({"in.txt", "fresh.txt"}, no_umask).exit_code, 0);
    EXPECT_EQ(permissions_of(scratch / "fresh.txt"), 0666u);
}

// ---- conversions with named files and the standard streams

TEST_F(EndToEnd, OptionsStandBeforeBetweenOrAfterTheNames)
{
    // The first line already ends in CR LF, and -d must not add a second CR. Its eight blanks
    // become two tabs at a width of 4, while the tab of the second line stays one tab.
    make("in.txt", "        x\r\n\ty\n");
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-d", "-t4", "in.txt", "out.txt"},
                                                      {"in.txt", "-d", "out.txt", "-t4"},
                                                      {"in.txt", "out.txt", "-t4", "-d"}}) {
        const run_result result = run(arguments);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(file("out.txt"), "\t\tx\r\n\ty\r\n");
        // Removed so that each order of the words has to make the file itself.
        fs::remove(scratch / "out.txt");
    }
}

TEST_F(EndToEnd, StandardStreams)
{
    run_options input;
    // One line of each ending: -u must change the first and leave the second.
    input.standard_input = "a\r\nb\n";
    EXPECT_EQ(run({"-u"}, input).output, "a\nb\n");
    // A lone "-" asks for no change, and the text passes through byte for byte.
    EXPECT_EQ(run({"-"}, input).output, "a\r\nb\n");
    make("in.txt", "x\n");
    // The input stream still has text to offer, but a name was given, so the result must come from
    // in.txt.
    EXPECT_EQ(run({"-d", "in.txt"}, input).output, "x\r\n");
    // With no arguments at all the usage text is printed instead of a conversion, although the
    // standard input has bytes, and this counts as success.
    const run_result usage = run({}, input);
    EXPECT_EQ(usage.exit_code, 0);
    EXPECT_EQ(usage.output, read_file(fixtures + "/usage.txt"));
}

TEST_F(EndToEnd, WaitsForAnInputCreatedLater)
{
    std::thread creator([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        create_file_whole(scratch / "late.txt", "late\n");
    });
    const run_result result = run({"-w10", "-d", "late.txt", "out.txt"});
    creator.join();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(file("out.txt"), "late\r\n");
}

TEST_F(EndToEnd, InputStillBeingWrittenIsReadAsFarAsItIsWritten)
{
    // The wait covers opening only: a file another process holds open for
    // writing is read up to its current end, and the run succeeds.
    std::FILE* writer = std::fopen((scratch / "growing.txt").c_str(), "wb");
    // The lines below write through this pointer, so the test cannot go on without it.
    ASSERT_NE(writer, nullptr);
    std::fputs("first\n", writer);
    // Without the flush the first line would still sit in this process's buffer, and the run would
    // find an empty file.
    std::fflush(writer);
    const run_result result = run({"-d", "growing.txt", "out.txt"});
    // Written after the run has ended, so its absence from out.txt is certain and does not hang on
    // timing.
    std::fputs("second\n", writer);
    std::fclose(writer);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(file("out.txt"), "first\r\n");
}

TEST_F(EndToEnd, OutputWindowStartsWhenTheInputIsOpen)
{
    // The input appears after 0.6 s; the output can never be opened. Its own
    // window of 1 s starts only then, so the error comes after 1.6 s or more.
    const auto start = std::chrono::steady_clock::now();
    std::thread creator([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        create_file_whole(scratch / "late.txt", "late\n");
    });
    const run_result result = run({"-w1", "late.txt", "no/such/dir/out.txt"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    creator.join();
    EXPECT_EQ(result.output, "ERROR! Can not open output file\n");
    EXPECT_GE(elapsed, std::chrono::milliseconds(1600));
}

// ---- file names with '*'

TEST_F(EndToEnd, WildcardOutputInAnotherDirectory)
{
    fs::create_directory(scratch / "src-cc");
    fs::create_directory(scratch / "work");
    write_file(scratch / "work" / "test.cpp", "    int x;\n");
    const run_result result = run_kodrix(scratch / "work", {"-d", "-t4", "-WD", "test.cpp", "../src-cc/*.cc"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(file("src-cc/test.cc"), "\tint x;\r\n");
    make("a.txt", "a\n");
    EXPECT_EQ(run({"a.txt", "*.bak"}).exit_code, 0);
    EXPECT_EQ(file("a.bak"), "a\n");
    make("report.doc", "r\n");
    // The star may stand inside a name part: report replaces it between "new_" and ".txt".
    EXPECT_EQ(run({"report.doc", "new_*.txt"}).exit_code, 0);
    EXPECT_EQ(file("new_report.txt"), "r\n");
}

// ---- the help text and the coding options

TEST_F(EndToEnd, HelpTouchesNoFileAndFollowsTheCodingOptions)
{
    make("in.txt", "in\n");
    // The names and -f would ask for work, but -h wins over them even as the last word.
    const run_result plain = run({"in.txt", "out.txt", "-f", "-h"});
    EXPECT_EQ(plain.exit_code, 0);
    // Without a coding option the help comes out in Windows-1251, so it is brought to UTF-8 before
    // it is compared with the fixture.
    EXPECT_EQ(iconv_convert("CP1251", "UTF-8", plain.output), read_file(fixtures + "/help.utf8.txt"));
    EXPECT_FALSE(exists("out.txt"));
    EXPECT_FALSE(exists("_kodrix_.tmp"));
    EXPECT_EQ(file("in.txt"), "in\n");

    // Options for line ends and tabs do not touch the help text; the coding options below do.
    EXPECT_EQ(run({"-?", "-d", "-t4"}).output, plain.output);
    const std::string cp866 = iconv_convert("UTF-8", "CP866", read_file(fixtures + "/help.utf8.txt"));
    // The pair is tried before and after -h, which shows that the help is printed once the whole
    // command line has been read.
    EXPECT_EQ(run({"-WD", "-h"}).output, cp866);
    EXPECT_EQ(run({"-h", "-WD"}).output, cp866);
    EXPECT_EQ(run({"-WI", "-h"}).output, iconv_convert("UTF-8", "ISO-8859-5", read_file(fixtures + "/help.utf8.txt")));

    // A table file that maps the blank changes it everywhere, shared lines too.
    std::string blank_to_dot;
    // Starts at 1 because a table file has no entry for byte 0.
    for (int i = 1; i < 256; ++i) {
        blank_to_dot += static_cast<char>(i == ' ' ? '.' : i);
    }
    make("dots.tab", blank_to_dot);
    const run_result dotted = run({"-h", "-$dots.tab"});
    // No blank may survive anywhere; the two searches below then check that dots stand in the
    // right places, in a line of the coding list and in an example.
    EXPECT_EQ(dotted.output.find(' '), std::string::npos);
    EXPECT_NE(dotted.output.find(".................K.-.KOI-8\n"), std::string::npos);
    EXPECT_NE(dotted.output.find("....kodrix.-d.-t4.-WD.test.cpp.../src-cc/*.cc\n"), std::string::npos);
}

// Every character of the alphabets but the numero sign, in UTF-8.
const std::string russian_text =
    kodrix_test::russian_pangram + "  The quick brown fox [jumps] over {the} lazy dog? ~@#$%^&_=+*-\\|/<>`'\"\n";

TEST_F(EndToEnd, RecodesLikeIconv)
{
    make("w.txt", kodrix_bytes("CP1251", russian_text));
    for (const oracle_coding& c : kodrix_test::cyrillic_oracle()) {
        const std::string option = std::string("-W") + c.letter;
        const std::string back = std::string("-") + c.letter + "W";
        ASSERT_EQ(run({option, "w.txt", "there.txt"}).exit_code, 0);
        EXPECT_EQ(file("there.txt"), kodrix_bytes(c.code_page.c_str(), russian_text)) << option;
        ASSERT_EQ(run({back, "there.txt", "back.txt"}).exit_code, 0);
        EXPECT_EQ(file("back.txt"), file("w.txt")) << back;
    }
    // Both pairs in one run do not cancel out.
    ASSERT_EQ(run({"-WD", "-DW", "w.txt", "both.txt"}).exit_code, 0);
    EXPECT_NE(file("both.txt"), file("w.txt"));
}

TEST_F(EndToEnd, RecodingCombinesWithLineEndsAndTabs)
{
    // The blanks and the line ends are written in the input's coding, and -t4 and -d must still
    // recognise them with -WD in force.
    make("w.txt", kodrix_bytes("CP1251", "    привет\nмир\n"));
    ASSERT_EQ(run({"-WD", "-d", "-t4", "w.txt", "d.txt"}).exit_code, 0);
    EXPECT_EQ(file("d.txt"), "\t" + kodrix_bytes("CP866", "привет\r\nмир\r\n"));
}

// A table file that is the identity but for `changes`.
std::string table_file_bytes(std::initializer_list<std::pair<int, char>> changes)
{
    std::string table;
    // Bytes 1 to 255 give 255 entries, entry 0 of the file standing for byte 1.
    for (int i = 1; i < 256; ++i) {
        char byte = static_cast<char>(i);
        // Comparing as int keeps 0xFF apart from -1, which it would become in a signed char. If a
        // byte is listed twice, the later change wins.
        for (auto [from, to] : changes) {
            byte = from == i ? to : byte;
        }
        table += byte;
    }
    return table;
}

TEST_F(EndToEnd, TableFileRecodesThroughItsBytes)
{
    make("ab.tab", table_file_bytes({{'a', 'b'}}));
    // Each a becomes b and the b already there stays, so "banana" gives "bbnbnb".
    make("in.txt", "banana\n");
    ASSERT_EQ(run({"-$ab.tab", "in.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), "bbnbnb\n");

    // 0xFF has the last entry of the file, which a count that is one short would miss. Held in a
    // signed char it also equals the usual end-of-file value, so a reader that mixed the two up
    // would stop after "a".
    make("ff.tab", table_file_bytes({{0xFF, 'Z'}}));
    make("ff.txt", "a\xff\n");
    ASSERT_EQ(run({"-$ff.tab", "ff.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), "aZ\n");
}

TEST_F(EndToEnd, TableFilesAndPairsApplyInCommandLineOrder)
{
    make("dots.tab", table_file_bytes({{' ', '.'}}));
    make("in.txt", "a b\n");
    ASSERT_EQ(run({"-$dots.tab", "-WD", "in.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), "a b\n");  // the pair maps the blank back to itself
    ASSERT_EQ(run({"-WD", "-$dots.tab", "in.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), "a.b\n");
    // Two table files: a table file's bytes are the table's new entries, so
    // the second sets them all anew.
    make("ab.tab", table_file_bytes({{'a', 'b'}}));
    make("bc.tab", table_file_bytes({{'b', 'c'}}));
    ASSERT_EQ(run({"-$ab.tab", "-$bc.tab", "in.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), "a c\n");
    ASSERT_EQ(run({"-$bc.tab", "-$ab.tab", "in.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), "b b\n");
}

// A later stage on the same side replaces an earlier one: -WU -DU writes
// the input's bytes as CP866's characters, -UW -UD reads UTF-8 into CP866.
TEST_F(EndToEnd, ALaterStageOfOneSideReplacesTheEarlier)
{
    make("d.txt", kodrix_bytes("CP866", russian_text));
    ASSERT_EQ(run({"-WU", "-DU", "d.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), russian_text);
    make("u.txt", russian_text);
    ASSERT_EQ(run({"-UW", "-UD", "u.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), kodrix_bytes("CP866", russian_text));
}

// -v: what was found and done, option by option, in their order.
TEST_F(EndToEnd, VerboseSaysWhatWasFoundAndDone)
{
    struct verbose_case {
        const char* name;
        std::vector<std::string> options;
        std::string text;
        std::string line;  // after "kodrix: in.txt: "
    };
    make("t.tab", table_file_bytes({{'a', 'b'}}));
    const std::string w_text = kodrix_bytes("CP1251", russian_text);
    const verbose_case cases[] = {
        {"nothing", {}, "a\n", "copied unchanged"},
        {"unix", {"-u"}, "a\n", "line ends unchanged"},
        {"dos", {"-d"}, "a\n", "1 LF -> CR LF"},
        {"unix, every kind of line end", {"-u"}, "a\r\nb\r\r\nc\rd\r\r\ne\n\r", "3 CR LF -> LF, 2 CR -> LF"},
        {"dos, every kind of line end", {"-d"}, "a\r\nb\nc\r\rd\n", "2 LF -> CR LF, 2 CR -> CR LF"},
        {"dos already", {"-d"}, "a\r\nb\r\n", "line ends unchanged"},
        {"no line end", {"-u"}, "a", "line ends unchanged"},
        {"blanks-to-tabs, nothing to change", {"-t4"}, "a\n", "indentation unchanged"},
        {"blanks-to-tabs", {"-t4"}, "    a\n  b\n\t    c\n        \n", "3 lines: 4 blanks -> TAB"},
        {"tabs-to-blanks", {"-b8"}, "\ta\n  \t\tb\nc\td\n", "2 lines: TAB -> 8 blanks"},
        {"tabs and line ends", {"-b2", "-u"}, "\ta\r\n", "1 CR LF -> LF, 1 line: TAB -> 2 blanks"},
        {"tab-width-zero", {"-b0"}, "\ta\n", "copied unchanged"},
        {"blank-width-zero", {"-t0", "-u"}, "    a\n", "line ends unchanged"},
        {"pair-and-table", {"-WD", "-$t.tab"}, "a\n", "W -> D, table t.tab"},
        {"found", {"-AU", "-d"}, w_text, "W -> U, 3 LF -> CR LF"},
        {"found-ascii", {"-AU"}, "a\n", "ASCII, not recoded"},
        {"found-empty", {"-AU"}, "", "ASCII, not recoded"},
        {"found-binary", {"-AU"}, std::string("a\0b", 3), "binary, not recoded"},
        {"found-latin-1",
         {"-AU"},
         "Gr\xFC\xDF"
         "e aus M\xFCnchen\n",
         "E -> U"},
        {"found-latin-1-for-cyrillic",
         {"-AD"},
         "Gr\xFC\xDF"
         "e aus M\xFCnchen\n",
         "E, not recoded"},
        {"found-in-no-coding",
         {"-AU"},
         kodrix_test::iconv_convert("UTF-8", "CP1250", "Příliš žluťoučký kůň\n"),
         "not recoded: in no coding kodrix knows"},
        {"found-utf-8-with-a-stray-byte",
         {"-AU"},
         russian_text + russian_text + "\xFF\n",
         "U -> U, 1 byte not UTF-8 left as it was"},
    };
    for (const verbose_case& c : cases) {
        make("in.txt", c.text);
        std::vector<std::string> arguments = {"-v"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"in.txt", "out.txt"});
        const run_result result = run(arguments);
        EXPECT_EQ(result.exit_code, 0) << c.name;
        EXPECT_EQ(result.errors, "kodrix: in.txt: " + c.line + "\n") << c.name;
    }
    // Without -v only a file -A could not place says so, in the same one
    // line; ASCII, binary data and what it found need no word.
    for (const verbose_case& c : cases) {
        make("in.txt", c.text);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"in.txt", "out.txt"});
        const bool unplaced = std::string(c.name) == "found-in-no-coding";
        EXPECT_EQ(run(arguments).errors, unplaced ? "kodrix: in.txt: " + c.line + "\n" : "") << c.name;
    }
}

// File names have to be split by characters of the locale and not by bytes, because a trailing
// byte can have the value of a path separator.
TEST_F(EndToEnd, DoubleByteLocaleKeepsASecondByteThatLooksLikeABackslash)
{
    const fs::path locales = scratch / "locales";
    fs::create_directory(locales);
    const std::string make_locale =
        "localedef -i zh_CN -f GBK '" + (locales / "zh_CN.GBK").string() + "' >/dev/null 2>&1";
    // localedef may report failure for mere warnings after it has written the locale, so the test
    // is skipped only if the result is missing as well.
    if (std::system(make_locale.c_str()) != 0 && !fs::exists(locales / "zh_CN.GBK")) {
        GTEST_SKIP() << "localedef cannot make zh_CN.GBK here";
    }
    // 0x81 0x5C is one GBK character; read byte by byte its second byte is
    // '\', and the input would be looked for as "\x81/.txt".
    const std::string name = "\x81\x5c";
    make(name + ".txt", "x\n");
    run_options gbk;
    // LOCPATH makes the C library look for locales in the scratch directory, so nothing has to be
    // installed on the system.
    gbk.environment = {"LOCPATH=" + locales.string(), "LC_ALL=zh_CN.GBK"};
    EXPECT_EQ(run({"-d", name + ".txt", "*.bak"}, gbk).exit_code, 0);
    // The star must have taken both bytes of the character for the output name to come out like
    // this.
    EXPECT_EQ(file(name + ".bak"), "x\r\n");
}

// ---- large files, written by a second thread, and streams seen line by line

// A text of several MiB: indented lines in Windows-1251, some with CR LF.
std::string large_text()
{
    // Nothing here is random, so each call gives the same bytes and the tests can share it.
    std::string text;
    for (int line = 0; text.size() < 5 * 1024 * 1024; ++line) {
        text += std::string(static_cast<std::size_t>(line % 3) * 4, ' ') + "\xD1\xFA\xE5\xF8\xFC line " +
                std::to_string(line) + (line % 7 == 0 ? "\r\n" : "\n");
    }
    return text;
}

// The disk space a file holds, set aside past its end included.
std::int64_t allocated_bytes(const std::filesystem::path& file)
{
    struct stat status {};
    // If stat fails the status stays zeroed, so the function returns 0 after recording the
    // failure, and an upper bound checked by the caller would still pass.
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    // The unit of st_blocks is 512 bytes on Linux, whatever the block size of the file system.
    return static_cast<std::int64_t>(status.st_blocks) * 512;
}

// The run that reads the pipe is the reference, so this test shows that the flows agree with each
// other; that the bytes themselves are right is left to the smaller tests.
TEST_F(EndToEnd, LargeFileGivesTheBytesOfTheSameTextReadFromAPipe)
{
    // A named regular input of this size is read and written by threads of
    // their own (on one or two processors, only written by one); the standard
    // input is read and written in turn.
    const std::string text = large_text();
    make("big.txt", text);
    // The four lists cover a table with line ends and tabs, a text that shrinks by -u while its
    // tabs are widened, one that grows into UTF-8, and a plain copy.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-WD", "-d", "-t4"}, {"-u", "-b4"}, {"-WU"}, {"-"}}) {
        run_options piped;
        piped.standard_input = text;
        const run_result from_pipe = run(options, piped);
        ASSERT_EQ(from_pipe.exit_code, 0);
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"big.txt", "out.txt"});
        // out.txt is not removed in between, so each run after the first must also empty a file of
        // several MiB.
        for (int processors : {0, 1, 2}) {
            run_options held;
            held.processors = processors;
            ASSERT_EQ(run(arguments, held).exit_code, 0);
            EXPECT_EQ(file("out.txt"), from_pipe.output)
                << ::testing::PrintToString(options) << ", processors " << processors;
            // The space set aside ahead of the writes is given back.
            EXPECT_LE(allocated_bytes(scratch / "out.txt"),
                      static_cast<std::int64_t>(from_pipe.output.size()) + 64 * 1024);
        }
    }
    std::string without_cr;
    std::copy_if(text.begin(), text.end(), std::back_inserter(without_cr), [](char byte) { return byte != '\r'; });
    // This comes last because it replaces big.txt, which the runs above need unchanged.
    ASSERT_EQ(run({"-f", "-u", "big.txt"}).exit_code, 0);
    EXPECT_EQ(file("big.txt"), without_cr);
    EXPECT_LE(allocated_bytes(scratch / "big.txt"), static_cast<std::int64_t>(without_cr.size()) + 64 * 1024);
    // An in-place run of this size makes a new file on the way; none may be left beside the
    // result.
    EXPECT_EQ(listing(), (std::vector<std::string>{"big.txt", "out.txt"}));
}

// The failed write may happen in another thread than the one that ends the run, and still has to
// come out as the message and the exit code.
TEST_F(EndToEnd, LargeFileIntoAFullDeviceIsAnError)
{
    make("big.txt", large_text());
    const run_result result = run({"-d", "big.txt", full_device()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "ERROR! Can not write output file\n");
}

TEST_F(EndToEnd, LargeFileWhoseLastWriteFailsIsAnError)
{
    // Every buffer but the writer thread's last fits under the limit: the
    // failure comes only when the run has nothing left to read, and the
    // writer thread may meet it before or after the last hand-over, so each
    // run is made several times.
    const std::size_t limit = 1024 * 1024;
    // The lines have no CR, so -u changes nothing and the output would be as long as the input,
    // some 100000 bytes past the limit.
    std::string text;
    while (text.size() < limit + 100000) {
        text += "a line of ASCII text\n";
    }
    make("big.txt", text);
    // Six runs of each kind, in turn, as one run might meet just one of the two orders.
    for (int processors : {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}) {
        run_options limited;
        limited.file_size_limit = limit;
        limited.processors = processors;
        const run_result result = run({"-u", "big.txt", "out.txt"}, limited);
        EXPECT_EQ(result.exit_code, 1) << "processors " << processors;
        EXPECT_EQ(result.output, "ERROR! Can not write output file\n") << "processors " << processors;
        // The write that crosses the limit is cut short there and the next one fails, so the file
        // ends exactly at the limit, with nothing lost before it.
        EXPECT_EQ(file("out.txt").size(), limit) << "processors " << processors;
    }
}

// Passing a file size limit raises SIGXFSZ, which by default ends the process. An exit code of 1
// with a message shows that the signal does not do so here.
TEST_F(EndToEnd, ShortFilePastTheSizeLimitIsAnErrorAndInPlaceKeepsTheFile)
{
    // Converted in turn, by the thread that takes signals: the write past
    // the limit fails as in the threads, and ends nothing by a signal.
    const std::size_t limit = 64 * 1024;
    std::string text;
    // Three times the limit, and -d makes each line one byte longer still, so the output is sure
    // to cross it.
    while (text.size() < 3 * limit) {
        text += "a line of ASCII text\n";
    }
    make("short.txt", text);
    run_options limited;
    limited.file_size_limit = limit;
    const run_result named = run({"-d", "short.txt", "out.txt"}, limited);
    EXPECT_EQ(named.exit_code, 1);
    EXPECT_EQ(named.output, "ERROR! Can not write output file\n");
    EXPECT_EQ(file("out.txt").size(), limit);
    const run_result in_place = run({"-f", "-d", "short.txt"}, limited);
    EXPECT_EQ(in_place.exit_code, 1);
    // The new text failed part of the way, so the old file must still be whole: it may be replaced
    // only once the new one is complete.
    EXPECT_EQ(file("short.txt"), text);
}

TEST_F(EndToEnd, LargeFileWhereNoThreadCanStartIsConvertedInTurn)
{
    // Without room for a thread's stack, or with no process left to the
    // user, the run goes on without threads and gives the same bytes; an
    // in-place run leaves nothing behind.
    const std::string text = large_text();
    make("big.txt", text);
    // The reference comes from the standard input, without the limits set below.
    run_options piped;
    piped.standard_input = text;
    const run_result expected = run({"-WD", "-d"}, piped);
    // Each entry is a label and the command words to put before the binary; an entry is added only
    // where its limit can work.
    std::vector<std::pair<const char*, std::vector<std::string>>> limits;
#ifndef KODRIX_SANITIZED  // the sanitizers' shadow memory does not fit under an address-space limit
    limits.push_back({"address space", {"prlimit", "--as=16000000"}});
#endif
    // Only root may run it as another user, and root ignores the process
    // limit; the other user must reach the binary (not below a private directory).
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    // The trial run as that user covers two needs at once: that setpriv exists, and that the
    // binary can be reached without root's rights.
    if (::geteuid() == 0 && std::system((as_nobody + " test -x '" KODRIX_BINARY "'").c_str()) == 0) {
        // The other user has to create out.txt, and the new file of the in-place run, in this
        // directory.
        std::filesystem::permissions(scratch.path, std::filesystem::perms::all);
        // A thread counts against the process limit like a process, and the run itself uses up the
        // one allowed. The user is changed before the limit is set, so it holds for a user who is
        // bound by it.
        limits.push_back(
            {"processes", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "prlimit", "--nproc=1"}});
    }
    for (const auto& [name, command] : limits) {
        // The in-place run of the limit before turned big.txt into converted text.
        make("big.txt", text);
        // Open to everyone, so that the other user may read and replace a file made by root.
        std::filesystem::permissions(scratch / "big.txt", std::filesystem::perms::all);
        run_options limited;
        limited.run_under = command;
        // A sanitizer's leak check needs a thread of its own at the end.
        limited.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        const run_result named = run({"-WD", "-d", "big.txt", "out.txt"}, limited);
        EXPECT_EQ(named.exit_code, 0) << name << ": " << named.errors;
        EXPECT_TRUE(file("out.txt") == expected.output) << name;
        const run_result in_place = run({"-f", "-WD", "-d", "big.txt"}, limited);
        EXPECT_EQ(in_place.exit_code, 0) << name << ": " << in_place.errors;
        EXPECT_TRUE(file("big.txt") == expected.output) << name;
        EXPECT_EQ(listing(), (std::vector<std::string>{"big.txt", "out.txt"})) << name;
        // An out.txt made by root under the first limit could not be opened for writing by the
        // other user under the second.
        std::filesystem::remove(scratch / "out.txt");
    }
}

// The letters take two bytes each in UTF-8 and lie at ever different offsets, so some characters
// may be split between two buffers. Comparing the whole text shows that the halves are joined
// again.
TEST_F(EndToEnd, LargeUtf8FileThroughAStageAndATableInEveryFlow)
{
    const std::string utf8 = iconv_convert("CP1251", "UTF-8", large_text());
    // -UW turns UTF-8 into Windows-1251 and -WD takes that to CP866, so the two together must
    // equal one direct conversion by iconv.
    const std::string expected = iconv_convert("UTF-8", "CP866", utf8);
    make("big.txt", utf8);
    for (int processors : {0, 1, 2}) {
        run_options held;
        held.processors = processors;
        ASSERT_EQ(run({"-UW", "-WD", "big.txt", "out.txt"}, held).exit_code, 0);
        EXPECT_TRUE(file("out.txt") == expected) << "processors " << processors;
    }
}

TEST_F(EndToEnd, NamedPipeOutputWhoseReaderGoesAwayEndsTheRunBySigpipe)
{
    // As with `kodrix big.txt | head -c 4096`: the run ends at once, by the
    // signal, whichever thread writes.
    std::string small;
    // 600 KiB is far more than a pipe holds by default, 64 KiB on Linux, so the run must still be
    // writing when the reader has gone.
    while (small.size() < 600 * 1024) {
        small += "a line of ASCII text\n";
    }
    make("small.txt", small);
    make("big.txt", large_text());
    ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
    // The two sizes are meant to take different flows, the small file in turn and the big one by
    // threads.
    for (const char* input : {"small.txt", "big.txt"}) {
        // Opening a named pipe waits for the other side, so the reader needs a thread of its own;
        // opened here first, it would block before the run was started. It takes one piece of at
        // most 4096 bytes and closes.
        std::thread reader([this] {
            const int descriptor = ::open((scratch / "fifo").c_str(), O_RDONLY);
            char bytes[4096];
            (void)::read(descriptor, bytes, sizeof bytes);
            ::close(descriptor);
        });
        const run_result result = run({"-d", input, "fifo"});
        reader.join();
        // An end by a signal is reported as 128 plus its number, as a shell does: 141 for SIGPIPE.
        EXPECT_EQ(result.exit_code, 128 + SIGPIPE) << input;
        EXPECT_EQ(result.output, "") << input;
    }
}

// Runs kodrix with both standard streams on pipes, writes each line in turn
// and waits for its converted bytes before writing the next.
struct streamed_run {
    // Has fewer entries than lines if a write to the run failed, which makes the comparison with
    // the expected list fail too.
    std::vector<std::string> seen;  // what arrived after each line, within the time allowed
    // Stays -1 until the run has been waited for.
    int exit_code = -1;
};

// A run that kept bytes back until its buffer was full would give nothing here, since the next
// line is sent only after the wait for the last one. expected needs an entry for each line, as it
// is indexed along with lines.
streamed_run stream_lines(const std::vector<std::string>& options, const std::vector<std::string>& lines,
                          const std::vector<std::string>& expected)
{
    scratch_directory scratch;
    started_run child = start_kodrix(scratch.path, options, {}, {});
    streamed_run result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The lines are a few bytes long, so a pipe takes each whole; anything else means that the
        // run is no longer reading.
        if (::write(child.input, lines[i].data(), lines[i].size()) != static_cast<ssize_t>(lines[i].size())) {
            break;
        }
        std::string arrived;
        // The ten seconds are counted anew for each line, and a late line does not stop the loop:
        // what had arrived by then is recorded.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits for the expected count of bytes and not for a line end. If more come in the same
        // read they are kept, and the comparison shows them.
        while (arrived.size() < expected[i].size() && std::chrono::steady_clock::now() < give_up) {
            pollfd readable{child.output, POLLIN, 0};
            // Waits at most 100 ms at a time, so the deadline is looked at again even when nothing
            // arrives.
            if (::poll(&readable, 1, 100) == 1) {
                char bytes[256];
                const ssize_t got = ::read(child.output, bytes, sizeof bytes);
                // An ended run makes poll report the pipe as well; read then gives 0, and leaving
                // here avoids a busy loop until the deadline.
                if (got <= 0) {
                    break;
                }
                arrived.append(bytes, static_cast<std::size_t>(got));
            }
        }
        result.seen.push_back(arrived);
    }
    ::close(child.input);
    // Its number may soon be given to another file, so the closed descriptor is forgotten.
    child.input = -1;
    char rest[256];
    // Closing the input told the run that the text is over. Reading to the end lets it write
    // whatever is left without blocking, so that the wait below can finish.
    while (::read(child.output, rest, sizeof rest) > 0) {
    }
    result.exit_code = wait_for_end(child);
    return result;
}

// Someone typing, or a program that talks through kodrix, must get the answer to a line before
// sending the next one.
TEST_F(EndToEnd, PipeSeesEachLineBeforeTheNextIsWritten)
{
    struct stream_case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> lines;
        // One entry for each line of lines, in the same order.
        std::vector<std::string> expected;
    };
    // Some cases change the length of a line: with -WU the letter 0xC0 becomes the two bytes 0xD0
    // 0x90, and 0xB9, the numero sign, becomes three. -UW goes the other way, where a character is
    // complete only with its last byte, yet must not wait for the next line.
    const stream_case cases[] = {
        {"d", {"-d"}, {"one\n", "two\n", "three\n"}, {"one\r\n", "two\r\n", "three\r\n"}},
        {"u", {"-u"}, {"one\r\n", "two\r\n"}, {"one\n", "two\n"}},
        {"WD", {"-WD"}, {"\xC0\n", "\xFF\n"}, {"\x80\n", "\xEF\n"}},
        {"t4-whole-groups", {"-t4", "-d"}, {"    a\n", "        b\n"}, {"\ta\r\n", "\t\tb\r\n"}},
        {"b4", {"-b4"}, {"\ta\n", "\t\tb\n"}, {"    a\n", "        b\n"}},
        {"WU", {"-WU"}, {"\xC0\xE1\n", "\xB9\n"}, {"\xD0\x90\xD0\xB1\n", "\xE2\x84\x96\n"}},
        {"UW", {"-UW"}, {"\xD0\x90\n", "\xE2\x84\x96\n"}, {"\xC0\n", "\xB9\n"}},
    };
    for (const stream_case& c : cases) {
        const streamed_run run = stream_lines(c.options, c.lines, c.expected);
        // Compares the whole list, so text that came late, under the wrong line or not at all
        // fails, even if the bytes taken together were right.
        EXPECT_EQ(run.seen, c.expected) << c.name;
        EXPECT_EQ(run.exit_code, 0) << c.name;
    }
}

}  // namespace
