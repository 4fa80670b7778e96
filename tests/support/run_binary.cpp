// Running the built binary in a scratch directory, as a user would.
#include "support/run_binary.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kodrix_test {

namespace {

// Narrows the processors this process may use to the first `count` of them.
void keep_first_processors(int count)
{
    // Runs in the child between fork and exec: the narrowed set passes on to the program, and the
    // test process keeps its own.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        ::_exit(127);
    }
    cpu_set_t kept;
    CPU_ZERO(&kept);
    // Counts only processors already allowed: from 2, 3 and 6 with a count of 2 it keeps 2 and 3.
    // When fewer are allowed than asked for, all of them stay.
    for (std::size_t cpu = 0; cpu < static_cast<std::size_t>(CPU_SETSIZE) && CPU_COUNT(&kept) < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &kept);
        }
    }
    if (::sched_setaffinity(0, sizeof kept, &kept) != 0) {
        ::_exit(127);
    }
}

}  // namespace

// Forks a child that sets up its limits and streams and then becomes the binary, while the parent
// returns with the pid and its own pipe ends. The stream files are opened before the chdir, so
// relative names among them resolve against the test's working directory, not `directory`. The
// result belongs in wait_for_end, which closes the pipe ends and collects the child.
started_run start_kodrix(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                         const run_options& options, const started_streams& streams)
{
    // Minus one marks a pipe that was not made; the later checks on the descriptors skip it.
    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    if ((!streams.input_file && ::pipe(to_child) != 0) ||
        (options.standard_output_file.empty() && ::pipe(from_child) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        for (const std::string& setting : options.environment) {
            const std::size_t equals = setting.find('=');
            ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        if (options.umask) {
            ::umask(*options.umask);
        }
        if (options.processors > 0) {
            keep_first_processors(options.processors);
        }
        // Both the soft and the hard limit are set, and they survive the exec, so the run inherits
        // them.
        if (options.file_size_limit) {
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(127);
            }
        }
        ::dup2(streams.input_file ? ::open(streams.input_file->c_str(), O_RDONLY) : to_child[0], 0);
        if (streams.errors_file) {
            ::dup2(::open(streams.errors_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        }
        if (options.standard_output_file.empty()) {
            ::dup2(from_child[1], 1);
        } else {
            const int mode = options.append_to_output_file ? O_APPEND : O_TRUNC;
            ::dup2(::open(options.standard_output_file.c_str(), O_WRONLY | O_CREAT | mode, 0644), 1);
        }
        // The streams now have their copies at 0 to 2. A child that kept the write end of its own
        // input pipe would never see the end of that input.
        for (int descriptor : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
            if (descriptor > 2) {
                ::close(descriptor);
            }
        }
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(127);
        }
        // Closed after every open and dup2 above, since those could fill a freed number again.
        for (int descriptor : options.closed) {
            ::close(descriptor);
        }
        // The wrapping command goes first and receives the binary and its arguments as its own;
        // without one the binary itself is argv[0].
        std::vector<std::string> words = options.run_under;
        words.emplace_back(KODRIX_BINARY);
        words.insert(words.end(), arguments.begin(), arguments.end());
        // These pointers reach into the strings of `words`, which must not change from here to the
        // exec.
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    started_run run;
    run.pid = child;
    if (to_child[0] >= 0) {
        ::close(to_child[0]);
        run.input = to_child[1];
    }
    // While the parent held this write end, its reads from the pipe would never report the end of
    // the output.
    if (from_child[1] >= 0) {
        ::close(from_child[1]);
        run.output = from_child[0];
    }
    return run;
}

int wait_for_end(started_run& run)
{
    // Comes before the wait: a run still reading its input ends only once the pipe closes. Storing
    // -1 keeps a second call from closing a reused number.
    for (int* descriptor : {&run.input, &run.output}) {
        if (*descriptor >= 0) {
            ::close(*descriptor);
            *descriptor = -1;
        }
    }
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    // An exit with 3 gives 3; an end by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

run_result run_kodrix(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                      const run_options& options)
{
    // The standard input comes from a file so that the child never blocks on it.
    const std::filesystem::path input_file = directory.parent_path() / (directory.filename().string() + ".stdin");
    // Both files lie beside the directory, not in it, so they don't show up in its listing.
    const std::filesystem::path errors_file = directory.parent_path() / (directory.filename().string() + ".stderr");
    write_file(input_file, options.standard_input);
    // Set after the writing, because a mode without write permission could make write_file fail.
    std::filesystem::permissions(input_file, static_cast<std::filesystem::perms>(options.standard_input_mode));

    started_run run = start_kodrix(directory, arguments, options, {input_file, errors_file});
    run_result result;
    char block[4096];
    for (;;) {
        // Without a pipe the size counts as 0, so the loop ends at once and the output stays
        // empty.
        const ssize_t got = run.output >= 0 ? ::read(run.output, block, sizeof block) : 0;
        if (got <= 0) {
            break;
        }
        result.output.append(block, static_cast<std::size_t>(got));
    }
    // Called only after the output is read to its end, because it closes the read end and a run
    // still writing would then get SIGPIPE.
    result.exit_code = wait_for_end(run);
    result.errors = read_file(errors_file);
    std::filesystem::remove(input_file);
    std::filesystem::remove(errors_file);
    return result;
}

}  // namespace kodrix_test
