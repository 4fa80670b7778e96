// Running the built binary in a scratch directory, as a user would.
#pragma once

#include "support/files.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace kodrix_test {

struct run_result {
    int exit_code = -1;
    std::string output;  // what the run wrote to its standard output
    std::string errors;  // what it wrote to its standard error
};

struct run_options {
    std::string standard_input;             // the bytes the run reads as its standard input
    std::string standard_output_file;       // when set, the standard output goes to this file
    bool append_to_output_file = false;     // opened as `>>` opens it, not emptied
    std::vector<std::string> environment;   // "NAME=value" settings added to the run's environment
    std::optional<mode_t> umask;            // the run's umask, when it must be a known one
    mode_t standard_input_mode = 0644;      // the permission bits of the standard input's file
    int processors = 0;                     // when above 0, the run may use only this many of ours
    std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE of the run, in bytes, as `ulimit -f` sets it
    std::vector<std::string> run_under;     // a command that runs kodrix (prlimit ..., setpriv ...), found on PATH
    std::vector<int> closed;                // standard streams the run receives closed (0, 1, 2)
};

// Runs the built kodrix with `arguments` in `directory` and waits for its end.
run_result run_kodrix(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                      const run_options& options = {});

// A run of the built kodrix that goes on while the test acts on it.
struct started_run {
    pid_t pid = -1;
    int input = -1;   // the write end of a pipe to its standard input, where it reads one
    int output = -1;  // the read end of a pipe from its standard output, unless that is a file
};

// Where a started run's standard input and error come from and go to.
struct started_streams {
    std::optional<std::filesystem::path> input_file = {};   // none: a pipe from the test
    std::optional<std::filesystem::path> errors_file = {};  // none: the test's own standard error
};

// Starts the built kodrix with `arguments` in `directory`, set up as
// `options` says (standard_input aside: that is the streams' input file).
started_run start_kodrix(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                         const run_options& options, const started_streams& streams);

// Closes the test's ends of the pipes and waits for the run to end: its exit
// code, or 128 + the signal that ended it.
int wait_for_end(started_run& run);

}  // namespace kodrix_test
