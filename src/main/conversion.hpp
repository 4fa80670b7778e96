// One file or stream converted, from its opened input to the private file ready to take its name.
#pragma once

#include "base/private_file.hpp"
#include "base/system.hpp"
#include "base/vector_level.hpp"
#include "main/arguments.hpp"
#include "main/directory_handles.hpp"
#include "main/file_access.hpp"
#include "main/reports.hpp"
#include "main/stream_ends.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kodrix {

// What every conversion of one run shares.
struct conversion_context {
    const run_settings* settings = nullptr;
    const std::vector<std::vector<unsigned char>>* tables = nullptr;  // the bytes of each table file, in order
    closed_streams closed;
    vector_level level = vector_level::portable;
    int processors = 1;
    directory_cache* directories = nullptr;  // shared by the threads of many files
};

struct conversion_job {
    std::optional<std::string> input_name;  // none: the standard input
    output_kind output = output_kind::standard_output;
    std::string output_name;  // a named output, or the in-place target
    bool walked = false;      // found below a directory: binary and empty files are left alone
    // In place, and for a walked file: the directory the file is opened and
    // replaced in, and its name there. A walked file is opened without
    // following a link, and must be the file the walk saw (`seen`).
    const walked_directory* directory = nullptr;
    std::string entry = {};
    file_seen seen = {};
};

// The input's name in a message: as given or walked, or "(standard input)".
std::string input_label(const conversion_job& job);

// The opened input: the standard input, or a named file, and where the job
// has one, its directory, held open.
struct job_input {
    run_stream stream{standard_input_descriptor, false};
    int error = 0;         // why it could not be opened
    bool changed = false;  // a walked file is no longer what the walk saw: a link now, or another file
    directory_handle directory = {};
    std::optional<file_identity> identity;  // the opened file's, where it was checked against the walk's
};

// One attempt to open the job's input (the standard input needs none).
job_input open_job_input_once(const conversion_job& job, const conversion_context& context);

// The same, retried for the wait of -w.
job_input open_job_input(const conversion_job& job, const conversion_context& context);

// A converted private file waiting for its flush and its name in its
// directory, held open till then.
struct pending_replacement {
    private_file file;
    directory_handle directory;
    std::string target;            // the name in the directory
    bool replacing_input = false;  // false: "_kodrix_.tmp" made from the standard input
    // What the input was when it was opened, and whether its name there is
    // looked at through a link: a file changed since is not replaced.
    file_identity read;
    bool follow_link = false;
};

struct conversion_result {
    file_report report;
    std::optional<pending_replacement> pending;
    std::string label;        // the name the messages give the file
    std::string output_line;  // --info: the line for the standard output
    std::string done_note;    // -v: what was done, reported once the file is complete
    // In place, the file failed for want of disk space or quota: among many
    // it is tried again alone once the others have given back theirs.
    bool short_of_space = false;
};

// Converts the opened input (or reports why it cannot be), closing it. A
// named or standard output is complete on return; an in-place one is left
// pending with its attributes set, to be flushed and named.
conversion_result convert_input(const conversion_job& job, job_input input, const conversion_context& context);

// The result of an input that could not be opened, and of one that changed
// since the walk saw it.
conversion_result unopened_input(const conversion_job& job, int error);
conversion_result changed_input(const conversion_job& job);

// Brings the data of the pending files to the disk (one wait for the whole
// file system where there are several), then gives each its name, on up to
// `threads` threads where there are many (each file's name is its own: its
// check, link and rename touch nothing of another's). A file that cannot be
// flushed or named is reported and left out; its target stays as it was.
void finish_replacements(std::span<conversion_result* const> results, int threads = 1);

}  // namespace kodrix
