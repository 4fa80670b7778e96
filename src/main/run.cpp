// One whole run of kodrix over its command line, step by step.
#include "main/run.hpp"

#include "base/system.hpp"
#include "help/texts.hpp"
#include "main/arguments.hpp"
#include "main/failures.hpp"
#include "main/file_access.hpp"
#include "names/file_names.hpp"
#include "recode/byte_filter.hpp"
#include "recode/translation_table.hpp"

#include <string_view>
#include <vector>

namespace kodrix {

namespace {

// The usage or help text ends the run: exit 0 once it is written, 1 when the
// standard output took it not (there is nowhere left to say so).
[[noreturn]] void show_text(std::string_view text)
{
    const bool written =
        write_all(standard_output_descriptor, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    end_process(written ? 0 : 1);
}

// The coding steps in command-line order, each on the table the steps before
// it left; a table file is read when its step comes.
byte_table build_table(const std::vector<coding_step>& steps)
{
    byte_table table = identity_table;
    for (const coding_step& step : steps) {
        switch (step.what) {
        case coding_step::kind::pair:
            (void)apply_coding_pair(step.from, step.to, table);  // checked by the scan
            break;
        case coding_step::kind::table_file: {
            const loaded_table_file loaded = load_table_file(step.table_file_name);
            if (loaded.status == load_status::cannot_open) {
                fail(failure::cannot_open_table_file);
            }
            // A read that fails part way keeps what arrived, as one short read would.
            apply_table_file(loaded.bytes, table);
            break;
        }
        }
    }
    return table;
}

// After a failed conversion the input is left as it is; an unfinished
// temporary file of the in-place mode is removed, a named output is kept.
[[noreturn]] void abandon_conversion(const run_settings& settings, run_stream input, run_stream output,
                                     failure what)
{
    close_streams(input, output);
    if (settings.in_place && settings.output_name) {
        remove_file(*settings.output_name);
    }
    fail(what);
}

run_stream open_input(const run_settings& settings)
{
    if (!settings.input_name) {
        return {standard_input_descriptor, false};
    }
    const int descriptor = open_with_wait(*settings.input_name, open_mode::read, settings.wait_seconds);
    if (descriptor < 0) {
        fail(failure::cannot_open_input);
    }
    return {descriptor, true};
}

run_stream open_output(const run_settings& settings, const file_identity& input)
{
    if (!settings.output_name) {
        if (standard_output_is_input(input)) {
            fail(failure::same_file);
        }
        return {standard_output_descriptor, false};
    }
    const open_mode mode = settings.in_place ? open_mode::write_temporary : open_mode::write;
    if (output_is_input(input, *settings.output_name, mode)) {
        fail(failure::same_file);
    }
    const int descriptor = open_with_wait(*settings.output_name, mode, settings.wait_seconds);
    if (descriptor < 0) {
        fail(failure::cannot_open_output);
    }
    return {descriptor, true};
}

}  // namespace

int run_kodrix(int argc, const char* const* argv)
{
    if (argc <= 1) {
        show_text(usage_text());
    }

    const std::vector<std::string_view> words(argv + 1, argv + argc);
    scanned_arguments scanned = scan_arguments(words);
    run_settings& settings = scanned.settings;
    const byte_table table = build_table(settings.coding_steps);
    if (scanned.stopped_by) {
        fail(*scanned.stopped_by);
    }

    if (settings.help_requested) {
        show_text(help_text(table));
    }
    if (settings.in_place) {
        settings.output_name = std::string(temporary_file_name);
    }
    if (settings.input_name && settings.output_name) {
        const name_rules rules{lead_bytes_of_code_set(locale_code_set()), native_separator};
        if (resolve_file_names(*settings.input_name, *settings.output_name, rules) !=
            name_resolution::resolved) {
            fail(failure::cannot_resolve_names);
        }
    }

    run_stream input = open_input(settings);
    const file_identity input_identity = identify_descriptor(input.descriptor);
    run_stream output = open_output(settings, input_identity);

    switch (filter_stream(source_of(input), sink_of(output), table, settings.filter)) {
    case filter_outcome::completed:
        break;
    case filter_outcome::read_failed:
        abandon_conversion(settings, input, output, failure::cannot_read_input);
    case filter_outcome::write_failed:
        abandon_conversion(settings, input, output, failure::cannot_write_output);
    }

    // The converted file takes the input's place, so it gets the input's mode.
    const bool replaces_input = settings.in_place && settings.input_name;
    const bool permissions_copied = !replaces_input || copy_owner_and_permissions(output.descriptor, input_identity);
    if (!close_streams(input, output)) {
        abandon_conversion(settings, {standard_input_descriptor, false}, {standard_output_descriptor, false},
                           failure::cannot_write_output);
    }
    if (!permissions_copied) {
        fail(failure::cannot_replace_input);  // the converted text stays in the temporary file
    }
    if (replaces_input && !replace_in_place(*settings.input_name, *settings.output_name, input_identity)) {
        fail(failure::cannot_replace_input);
    }
    return 0;
}

}  // namespace kodrix
