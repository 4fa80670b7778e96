#include "main/run.hpp"

#include "help/texts.hpp"
#include "main/arguments.hpp"
#include "main/fatal_error.hpp"
#include "main/file_access.hpp"
#include "main/platform.hpp"
#include "names/file_names.hpp"
#include "recode/byte_filter.hpp"
#include "recode/translation_table.hpp"

#include <string_view>
#include <vector>

namespace kodrix {

namespace {

// After a failed conversion the input is left as it is; an unfinished
// temporary file of the in-place mode is removed, a named output is kept.
[[noreturn]] void abandon_conversion(const run_settings& settings, run_stream input, run_stream output,
                                     std::string_view message)
{
    close_streams(input, output);
    if (settings.in_place && settings.output_name) {
        remove_file(*settings.output_name);
    }
    fatal_error(message);
}

}  // namespace

int run_kodrix(int argc, const char* const* argv)
{
    fill_identity(translation_table);
    if (argc <= 1) {
        print_usage();
    }

    const std::vector<std::string_view> words(argv + 1, argv + argc);
    run_settings settings;
    scan_arguments(words, settings, translation_table);

    if (settings.help_requested) {
        print_help(translation_table);
    }
    if (settings.in_place) {
        settings.output_name = std::string(temporary_file_name);
    }
    if (settings.input_name && settings.output_name) {
        const name_rules rules{lead_bytes_of_code_set(locale_code_set()), native_separator};
        resolve_file_names(*settings.input_name, *settings.output_name, rules);
    }

    run_stream input{standard_input_descriptor, false};
    if (settings.input_name) {
        input = {open_with_wait(*settings.input_name, open_mode::read, settings.wait_seconds,
                                "Can not open input file"),
                 true};
    }
    const file_identity input_identity = identify_descriptor(input.descriptor);

    const open_mode output_mode = settings.in_place ? open_mode::write_temporary : open_mode::write;
    run_stream output{standard_output_descriptor, false};
    if (!settings.output_name) {
        refuse_input_as_standard_output(input_identity);
    } else {
        refuse_input_as_output(input_identity, *settings.output_name, output_mode);
        output = {open_with_wait(*settings.output_name, output_mode, settings.wait_seconds,
                                 "Can not open output file"),
                  true};
    }

    const filter_settings filter{settings.eol_mode, settings.tab_mode, settings.tab_width};
    switch (filter_stream(source_of(input), sink_of(output), translation_table, filter)) {
    case filter_outcome::completed:
        break;
    case filter_outcome::read_failed:
        abandon_conversion(settings, input, output, "Can not read input file");
    case filter_outcome::write_failed:
        abandon_conversion(settings, input, output, "Can not write output file");
    }

    // The converted file takes the input's place, so it gets the input's mode.
    const bool replaces_input = settings.in_place && settings.input_name;
    const bool permissions_copied = !replaces_input || copy_owner_and_permissions(output.descriptor, input_identity);
    if (!close_streams(input, output)) {
        abandon_conversion(settings, {standard_input_descriptor, false}, {standard_output_descriptor, false},
                           "Can not write output file");
    }
    if (!permissions_copied) {
        fatal_error("Can not replace input file");  // the converted text stays in the temporary file
    }
    if (settings.in_place) {
        replace_in_place(settings.input_name, *settings.output_name, input_identity);
    }
    return 0;
}

}  // namespace kodrix
