// One whole run of kodrix over its command line, step by step.
#include "main/run.hpp"

#include "base/fatal_error.hpp"
#include "base/private_file.hpp"
#include "base/system.hpp"
#include "base/vector_level.hpp"
#include "coding/coding_detector.hpp"
#include "coding/coding_stages.hpp"
#include "coding/coding_steps.hpp"
#include "filter/filter_stream.hpp"
#include "help/texts.hpp"
#include "main/arguments.hpp"
#include "main/failures.hpp"
#include "main/file_access.hpp"
#include "names/file_names.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kodrix {

namespace {

// The usage or help text ends the run: exit 0 once it is written, 1 when the
// standard output took it not, or was closed (there is nowhere left to say so).
[[noreturn]] void show_text(std::string_view text, const closed_streams& closed)
{
    const bool written = !closed.output && write_all(standard_output_descriptor,
                                                     reinterpret_cast<const unsigned char*>(text.data()), text.size());
    end_process(written ? 0 : 1);
}

// The bytes of every table file, read in command-line order before any other
// file is opened; the first that cannot be read ends the run.
std::vector<std::vector<unsigned char>> load_table_files(const std::vector<coding_step>& steps)
{
    std::vector<std::vector<unsigned char>> files;
    for (const coding_step& step : steps) {
        if (step.what == coding_step::kind::table_file) {
            loaded_table_file loaded = load_table_file(step.table_file_name);
            if (loaded.status != load_status::okay) {
                fail(failure::cannot_open_table_file);
            }
            files.push_back(std::move(loaded.bytes));
        }
    }
    return files;
}

[[noreturn]] void show_requested_text(text_request text, const run_settings& settings, const closed_streams& closed,
                                      const std::vector<std::vector<unsigned char>>& files)
{
    switch (text) {
    case text_request::usage:
        show_text(usage_text(), closed);
    case text_request::version:
        show_text(version_text(), closed);
    case text_request::russian_help:
        break;
    }
    // -A finds the coding of the help text as it is stored.
    const std::string stored = help_text(plan_stages(recoding{}));
    const std::optional<coding> found =
        needs_detection(settings.coding_steps)
            ? detect_coding({reinterpret_cast<const unsigned char*>(stored.data()), stored.size()})
            : std::nullopt;
    show_text(help_text(plan_stages(build_recoding(settings.coding_steps, files, found))), closed);
}

// Where the converted text goes. In the in-place mode it is a private file
// that takes its target's name only once it is complete and on the disk.
enum class output_kind {
    standard_output,
    named_file,
    replacing_input,  // -f with an input name: the private file takes the input's name
    temporary_name,   // -f on the standard input: the private file becomes "_kodrix_.tmp"
};

struct run_output {
    output_kind kind = output_kind::standard_output;
    run_stream stream{standard_output_descriptor, false};
    private_file file;   // in place
    std::string target;  // in place: the name the private file takes at the end
};

bool is_in_place(const run_output& output)
{
    return output.kind == output_kind::replacing_input || output.kind == output_kind::temporary_name;
}

// What a failure of the in-place output is called: without an input name
// the output is "_kodrix_.tmp", which could not be made.
failure in_place_failure(const run_output& output)
{
    return output.kind == output_kind::replacing_input ? failure::cannot_replace_input : failure::cannot_open_output;
}

// A standard input the process received closed has nothing to read.
run_stream open_input(const run_settings& settings, const closed_streams& closed)
{
    if (!settings.input_name) {
        if (closed.input) {
            fail(failure::cannot_read_input);
        }
        return {standard_input_descriptor, false};
    }
    const open_mode mode = settings.in_place ? open_mode::read_without_blocking : open_mode::read;
    const int descriptor = open_with_wait(*settings.input_name, mode, settings.wait_seconds);
    if (descriptor < 0) {
        fail(failure::cannot_open_input);
    }
    return {descriptor, true};
}

// What the opened input is decides whether the run may go on, before any
// output is made: a directory is no input, and only a regular file can be
// replaced. A message never goes into the input's own file.
void check_input(const run_settings& settings, run_stream input, const file_identity& identity)
{
    if (standard_output_is_input(identity)) {
        send_messages_to(standard_error_descriptor);
    }
    if (identity.directory) {
        fail(failure::cannot_open_input);
    }
    if (settings.in_place && settings.input_name) {
        if (!identity.regular || !allow_blocking(input.descriptor)) {
            fail(failure::cannot_replace_input);
        }
    }
}

void open_in_place_output(const run_settings& settings, run_output& output)
{
    output.kind = settings.input_name ? output_kind::replacing_input : output_kind::temporary_name;
    output.target = settings.input_name ? *settings.input_name : std::string(temporary_file_name);
    if (output.kind == output_kind::temporary_name && identify_name_itself(output.target).directory) {
        fail(failure::cannot_open_output);
    }
    remove_private_file_on_signals();
    if (!create_private_file(directory_of(output.target), output.file)) {
        fail(in_place_failure(output));
    }
    output.stream = {output.file.descriptor, true};
}

// A standard output the process received closed takes no byte.
void open_output(const run_settings& settings, const file_identity& input, const closed_streams& closed,
                 run_output& output)
{
    if (settings.in_place) {
        open_in_place_output(settings, output);
        return;
    }
    if (!settings.output_name) {
        if (closed.output) {
            fail(failure::cannot_write_output);
        }
        // With `>` the shell has emptied the input already; with `>>` the run
        // would read what it writes and grow the file until the disk is full.
        if (standard_output_is_input(input) && input.size > 0) {
            fail(failure::same_file);
        }
        return;
    }
    if (output_is_input(input, *settings.output_name)) {
        fail(failure::same_file);
    }
    const int descriptor = open_with_wait(*settings.output_name, open_mode::write, settings.wait_seconds);
    if (descriptor < 0) {
        fail(failure::cannot_open_output);
    }
    output.kind = output_kind::named_file;
    output.stream = {descriptor, true};
}

// After a failed conversion the input is left as it is; the private file of
// the in-place mode is removed, a named output is kept as far as it got.
[[noreturn]] void abandon_conversion(run_stream input, run_output& output, failure what)
{
    if (is_in_place(output)) {
        discard_private_file(output.file);
        close_streams(input, {standard_output_descriptor, false});
    } else {
        close_streams(input, output.stream);
    }
    fail(what);
}

// The finished private file reaches the disk, gets the mode it must have and
// then its name, in one rename: the target is the old file or the new one,
// never a part of either.
void finish_in_place(run_stream input, run_output& output, const file_identity& input_identity)
{
    if (!flush_to_disk(output.file.descriptor)) {
        abandon_conversion(input, output, failure::cannot_write_output);
    }
    if (output.kind == output_kind::replacing_input) {
        const attribute_copy copied = copy_file_attributes(output.file.descriptor, input.descriptor, input_identity);
        if (!copied.mode_set || !copied.access_acl) {
            abandon_conversion(input, output, in_place_failure(output));
        }
        for (const std::string& name : copied.not_kept) {
            print_warning(output.target + ": can not keep the extended attribute " + name);
        }
    } else if (!set_permissions(output.file.descriptor, new_file_permissions())) {
        abandon_conversion(input, output, in_place_failure(output));
    }
    close_streams(input, {standard_output_descriptor, false});
    switch (publish_private_file(output.file, output.target)) {
    case publish_outcome::done:
        return;
    case publish_outcome::close_failed:
        fail(failure::cannot_write_output);
    case publish_outcome::rename_failed:
        fail(in_place_failure(output));
    }
}

// -k: once its last byte is written, the converted file gets the times of
// the input, where the input is a file that has them; a time that cannot be
// set is reported, and the run goes on.
void keep_input_times(const run_settings& settings, const file_identity& input, const run_output& output)
{
    if (!settings.keep_times || !input.regular || output.kind == output_kind::standard_output) {
        return;
    }
    if (!copy_file_times(output.stream.descriptor, input)) {
        const std::string name = is_in_place(output) ? output.target : settings.output_name.value_or("");
        print_warning(name + ": can not keep the file's time");
    }
}

// Large enough for threads and for space set aside ahead of the writes.
bool is_large_file(const file_identity& input)
{
    return input.regular && input.size >= smallest_threaded_input;
}

// Space is set aside only in a file that kodrix made or emptied itself, a
// named output or the private file, only for a large input (a short one
// would pay for the calls and gain nothing), and only up to the input's
// size: what the output of most jobs reaches, and never more than a -u or
// -t output needs.
reserving_output writes_of(const run_output& output, const file_identity& input)
{
    const bool reserving = output.kind != output_kind::standard_output && is_large_file(input) &&
                           identify_descriptor(output.stream.descriptor).regular;
    reserving_output writes;
    writes.stream = output.stream;
    writes.reserving = reserving;
    writes.planned = static_cast<std::int64_t>(input.size);
    return writes;
}

// The best level the processor has, unless the environment forces another.
vector_level chosen_vector_level()
{
    return vector_level_for(environment_value(vector_level_variable));
}

}  // namespace

int run_kodrix(int argc, const char* const* argv)
{
    // Messages meant for a closed stream go to /dev/null: lost quietly, while
    // the exit code still tells.
    const closed_streams closed = hold_closed_standard_streams();
    if (argc <= 1) {
        show_text(usage_text(), closed);
    }

    const std::vector<std::string_view> words(argv + 1, argv + argc);
    scanned_arguments scanned = scan_arguments(words);
    run_settings& settings = scanned.settings;
    const std::vector<std::vector<unsigned char>> files = load_table_files(settings.coding_steps);
    if (scanned.stopped_by) {
        fail(*scanned.stopped_by);
    }

    if (settings.text) {
        show_requested_text(*settings.text, settings, closed, files);
    }
    if (settings.in_place) {
        settings.output_name = std::string(temporary_file_name);  // for the `*` resolution only
    }
    if (settings.input_name && settings.output_name) {
        const name_rules rules{lead_bytes_of_code_set(locale_code_set()), native_separator};
        if (resolve_file_names(*settings.input_name, *settings.output_name, rules) != name_resolution::resolved) {
            fail(failure::cannot_resolve_names);
        }
    }

    run_stream input = open_input(settings, closed);
    const file_identity input_identity = identify_descriptor(input.descriptor);
    check_input(settings, input, input_identity);
    run_output output;
    open_output(settings, input_identity, closed, output);

    input_source source{input, {}};
    std::optional<coding> found;
    if (needs_detection(settings.coding_steps)) {
        read_start(source, detection_sample_size);
        found = detect_coding(source.start, source.start.size() == detection_sample_size);
    }
    const recoding recoding = build_recoding(settings.coding_steps, files, found);

    reserving_output writes = writes_of(output, input_identity);
    if (writes.reserving && output.kind == output_kind::named_file) {
        trim_output_on_signals(writes.stream.descriptor);
    }
    const filter_outcome outcome =
        filter_stream(source_of(source), sink_of(writes), recoding, settings.filter, chosen_vector_level(),
                      flow_for_input(input_identity.regular, input_identity.size, usable_processors()));
    release_reserved_space(writes);
    trim_output_on_signals(-1);
    switch (outcome) {
    case filter_outcome::completed:
        break;
    case filter_outcome::read_failed:
        abandon_conversion(input, output, failure::cannot_read_input);
    case filter_outcome::write_failed:
        abandon_conversion(input, output, failure::cannot_write_output);
    }

    keep_input_times(settings, input_identity, output);
    if (is_in_place(output)) {
        finish_in_place(input, output, input_identity);
    } else if (!close_streams(input, output.stream)) {
        fail(failure::cannot_write_output);  // a named output is kept as far as it got
    }
    return 0;
}

}  // namespace kodrix
