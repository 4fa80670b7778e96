// One whole run of kodrix over its command line, step by step.
#include "main/run.hpp"

#include "base/fatal_error.hpp"
#include "base/private_file.hpp"
#include "base/system.hpp"
#include "base/vector_level.hpp"
#include "coding/coding_detector.hpp"
#include "coding/coding_stages.hpp"
#include "coding/coding_steps.hpp"
#include "coding/utf16.hpp"
#include "filter/filter_stream.hpp"
#include "help/texts.hpp"
#include "main/arguments.hpp"
#include "main/conversion.hpp"
#include "main/failures.hpp"
#include "main/file_access.hpp"
#include "main/file_info.hpp"
#include "main/many_files.hpp"
#include "main/reports.hpp"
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

// Prints what a run of one stream had to say and ends it.
[[noreturn]] void end_with(const conversion_result& result)
{
    print_report(result.report);
    end_process(result.report.failed ? 1 : 0);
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
                conversion_result result;
                add_failure(result.report, failure::cannot_open_table_file, step.table_file_name, {loaded.error});
                end_with(result);
            }
            files.push_back(std::move(loaded.bytes));
        }
    }
    return files;
}

void show_requested(request what, const run_settings& settings, const closed_streams& closed,
                    const std::vector<std::vector<unsigned char>>& files)
{
    switch (what) {
    case request::usage:
        show_text(usage_text(), closed);
    case request::version:
        show_text(version_text(), closed);
    case request::info:
        return;
    case request::russian_help:
        break;
    }
    // -A finds the coding of the help text as it is stored.
    const std::string stored = help_text(plan_stages(recoding{}));
    const std::optional<coding> found =
        needs_detection(settings.coding_steps)
            ? detect_coding({reinterpret_cast<const unsigned char*>(stored.data()), stored.size()})
            : std::nullopt;
    const recoding recoding = build_recoding(settings.coding_steps, files, found);
    const std::string help = help_text(plan_stages(recoding));
    show_text(recoding.utf16_output ? utf16_text_of(help, *recoding.utf16_output) : help, closed);
}

// The best level the processor has, unless the environment forces another.
vector_level chosen_vector_level()
{
    return vector_level_for(environment_value(vector_level_variable));
}

// Names without a '*' are used exactly as written, so the locale, whose
// loading is most of a small run's start, is read only for a '*'.
bool holds_a_star(const std::string& first, const std::string& second)
{
    return first.find('*') != std::string::npos || second.find('*') != std::string::npos;
}

name_rules rules_of_the_locale()
{
    return name_rules{lead_bytes_of_code_set(locale_code_set()), native_separator};
}

// The standard input to the standard output, or the first name to the
// second, or -f on the standard input into "_kodrix_.tmp".
[[noreturn]] void convert_one_stream(const run_settings& settings, const conversion_context& context)
{
    conversion_job job;
    job.input_name = input_name(settings);
    if (settings.in_place) {
        job.output = output_kind::temporary_name;
        job.output_name = std::string(temporary_file_name);
        job.entry = entry_of(job.output_name);
    } else if (const std::optional<std::string> output = output_name(settings)) {
        job.output = output_kind::named_file;
        job.output_name = *output;
    }
    walked_directory output_directory;  // in place: where "_kodrix_.tmp" is made
    output_directory.entry = directory_of(job.output_name);
    output_directory.shown = output_directory.entry;
    job.directory = settings.in_place ? &output_directory : nullptr;
    if (job.input_name && job.output == output_kind::named_file && holds_a_star(*job.input_name, job.output_name)) {
        if (resolve_file_names(*job.input_name, job.output_name, rules_of_the_locale()) != name_resolution::resolved) {
            conversion_result result;
            add_failure(result.report, failure::cannot_resolve_names, *job.input_name,
                        {0, "a '*' in the same part of both names"});
            end_with(result);
        }
    }
    conversion_result result = convert_input(job, open_job_input(job, context), context);
    conversion_result* const finished[] = {&result};
    finish_replacements(finished);
    end_with(result);
}

// Each name converted into itself; a '*' in a name given is filled from
// "_kodrix_.tmp", as for one name.
int convert_in_place(const run_settings& settings, const conversion_context& context)
{
    std::optional<name_rules> rules;  // read at the first '*'
    std::vector<std::string> names;
    for (std::string name : settings.names) {
        std::string temporary(temporary_file_name);
        if (holds_a_star(name, temporary)) {
            if (!rules) {
                rules = rules_of_the_locale();
            }
            // The temporary name holds no '*': it cannot fail.
            (void)resolve_file_names(name, temporary, *rules);
        }
        names.push_back(std::move(name));
    }
    const walked_names walked = walk_names(names, settings.recursive, *context.directories);
    return work_on_names(walked.names, output_kind::replacing_input, convert_input, context);
}

// --info: each name (the standard input without one) read, not converted.
int describe_files(const run_settings& settings, const conversion_context& context)
{
    if (settings.names.empty()) {
        const conversion_job job;
        conversion_result result = describe_input(job, open_job_input(job, context), context);
        const bool printed = result.output_line.empty() || print_output_line(result.output_line);
        print_report(result.report);
        return result.report.failed || !printed ? 1 : 0;
    }
    const walked_names walked = walk_names(settings.names, settings.recursive, *context.directories);
    return work_on_names(walked.names, output_kind::standard_output, describe_input, context);
}

}  // namespace

int run_kodrix(int argc, const char* const* argv)
{
    // Messages meant for a closed stream go to /dev/null: lost quietly, while
    // the exit code still tells.
    const closed_streams closed = hold_closed_standard_streams();
    let_writes_past_the_size_limit_fail();
    if (argc <= 1) {
        show_text(usage_text(), closed);
    }

    const std::vector<std::string_view> words(argv + 1, argv + argc);
    scanned_arguments scanned = scan_arguments(words);
    run_settings& settings = scanned.settings;
    if (standard_output_carries_data(scanned.shape)) {
        send_messages_to(standard_error_descriptor);  // never into the converted stream
    }
    const std::vector<std::vector<unsigned char>> files = load_table_files(settings.coding_steps);
    if (scanned.stopped_by) {
        fail(*scanned.stopped_by);
    }

    directory_cache directories;
    directories.capacity = directory_cache_capacity(open_descriptor_limit());
    const conversion_context context{&settings,           &files,      closed, chosen_vector_level(),
                                     usable_processors(), &directories};
    if (settings.first_request) {
        show_requested(*settings.first_request, settings, closed, files);
    }
    if (settings.first_request == request::info) {
        return describe_files(settings, context);
    }
    if (settings.in_place && !settings.names.empty()) {
        return convert_in_place(settings, context);
    }
    convert_one_stream(settings, context);
}

}  // namespace kodrix
