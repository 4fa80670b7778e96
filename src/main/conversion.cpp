// One file or stream converted, from its opened input to the private file ready to take its name.
#include "main/conversion.hpp"

#include "coding/coding_detector.hpp"
#include "coding/coding_stages.hpp"
#include "coding/coding_steps.hpp"
#include "coding/codings.hpp"
#include "filter/filter_stream.hpp"
#include "filter/stream_plan.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace kodrix {

namespace {

constexpr std::string_view standard_output_label = "(standard output)";

bool is_in_place(output_kind kind)
{
    return kind == output_kind::replacing_input || kind == output_kind::temporary_name;
}

// What a failure of the in-place output is called: without an input name
// the output is "_kodrix_.tmp", which could not be made.
failure in_place_failure(output_kind kind)
{
    return kind == output_kind::replacing_input ? failure::cannot_replace_input : failure::cannot_open_output;
}

std::string output_label(const conversion_job& job)
{
    switch (job.output) {
    case output_kind::standard_output:
        return std::string(standard_output_label);
    case output_kind::replacing_input:
        return input_label(job);
    case output_kind::named_file:
    case output_kind::temporary_name:
        break;
    }
    return job.output_name;
}

// A failure of the output names the output; any other, the input.
std::string name_in_message(const conversion_job& job, failure what)
{
    const bool of_output = what == failure::cannot_open_output || what == failure::cannot_write_output;
    return of_output ? output_label(job) : input_label(job);
}

// The state of one conversion while it runs.
struct conversion {
    const conversion_job& job;
    const conversion_context& context;
    conversion_result result;
    run_stream input;
    file_identity input_identity;
    run_stream output{standard_output_descriptor, false};
    private_file file;  // in place
};

// After a failure the input is left as it is; the private file of the
// in-place mode is removed, a named output is kept as far as it got.
conversion_result abandon(conversion& c, failure what, const std::string& name, failure_cause cause)
{
    if (is_in_place(c.job.output)) {
        discard_private_file(c.file);
        close_streams(c.input, {standard_output_descriptor, false});
    } else {
        close_streams(c.input, c.output);
    }
    add_failure(c.result.report, what, name, cause);
    return std::move(c.result);
}

// What the opened input is decides whether the run may go on, before any
// output is made: a directory is no input, and only a regular file can be
// replaced. A message never goes into the input's own file.
std::optional<std::pair<failure, failure_cause>> check_input(conversion& c)
{
    if (c.job.output == output_kind::standard_output && standard_output_is_input(c.input_identity)) {
        c.result.report.messages_to_errors = true;
    }
    if (c.input_identity.directory) {
        return std::pair{failure::cannot_open_input, failure_cause{EISDIR}};
    }
    if (c.job.output == output_kind::replacing_input) {
        if (!c.input_identity.regular) {
            return std::pair{failure::cannot_replace_input, failure_cause{0, "not a regular file"}};
        }
        if (!allow_blocking(c.input.descriptor)) {
            return std::pair{failure::cannot_replace_input, failure_cause{last_system_error()}};
        }
    }
    return std::nullopt;
}

std::optional<std::pair<failure, failure_cause>> open_in_place_output(conversion& c)
{
    if (c.job.output == output_kind::temporary_name && identify_name_itself(c.job.output_name).directory) {
        return std::pair{failure::cannot_open_output, failure_cause{EISDIR}};
    }
    remove_private_file_on_signals();
    if (!create_private_file(directory_of(c.job.output_name), c.file)) {
        return std::pair{in_place_failure(c.job.output), failure_cause{c.file.error}};
    }
    c.output = {c.file.descriptor, true};
    return std::nullopt;
}

// A standard output the process received closed takes no byte.
std::optional<std::pair<failure, failure_cause>> open_output(conversion& c)
{
    const run_settings& settings = *c.context.settings;
    switch (c.job.output) {
    case output_kind::replacing_input:
    case output_kind::temporary_name:
        return open_in_place_output(c);
    case output_kind::standard_output:
        if (c.context.closed.output) {
            return std::pair{failure::cannot_write_output, failure_cause{EBADF}};
        }
        // With `>` the shell has emptied the input already; with `>>` the run
        // would read what it writes and grow the file until the disk is full.
        if (standard_output_is_input(c.input_identity) && c.input_identity.size > 0) {
            return std::pair{failure::same_file, failure_cause{0, "the standard output is the input"}};
        }
        return std::nullopt;
    case output_kind::named_file:
        break;
    }
    if (output_is_input(c.input_identity, c.job.output_name)) {
        return std::pair{failure::same_file, failure_cause{0, "the output is the input"}};
    }
    const opened_file opened = open_with_wait(c.job.output_name, open_mode::write, settings.wait_seconds);
    if (opened.descriptor < 0) {
        return std::pair{failure::cannot_open_output, failure_cause{opened.error}};
    }
    c.output = {opened.descriptor, true};
    return std::nullopt;
}

// Large enough for threads and for space set aside ahead of the writes.
bool is_large_file(const file_identity& input)
{
    return input.regular && input.size >= smallest_threaded_input;
}

// Space is set aside ahead only in a file that kodrix made or emptied
// itself, a named output or the private file, only for a large input (a
// short one would pay for the calls and gain nothing), and only up to the
// input's size: what the output of most jobs reaches, and never more than a
// -u or -t output needs. A standard output that is a regular file gets the
// space of each large write just before it.
reserving_output writes_of(const conversion& c)
{
    reserving_output writes;
    writes.stream = c.output;
    writes.reserving = c.job.output != output_kind::standard_output && is_large_file(c.input_identity) &&
                       identify_descriptor(c.output.descriptor).regular;
    writes.planned = static_cast<std::int64_t>(c.input_identity.size);
    if (c.job.output == output_kind::standard_output && identify_descriptor(c.output.descriptor).regular) {
        writes.next_write_at = next_write_position(c.output.descriptor);
        writes.reserving_each_write = writes.next_write_at >= 0;
    }
    return writes;
}

// -k: once its last byte is written, the converted file gets the times of
// the input, where the input is a file that has them; a time that cannot be
// set is reported, and the run goes on.
void keep_input_times(conversion& c)
{
    if (!c.context.settings->keep_times || !c.input_identity.regular || c.job.output == output_kind::standard_output) {
        return;
    }
    if (!copy_file_times(c.output.descriptor, c.input_identity)) {
        add_note(c.result.report, output_label(c.job), "can not keep the file's time");
    }
}

// In place, the private file gets what the input had (or, made from the
// standard input, the mode of a new file) before it may take a name.
std::optional<std::pair<failure, failure_cause>> give_attributes(conversion& c)
{
    if (c.job.output == output_kind::temporary_name) {
        if (!set_permissions(c.file.descriptor, new_file_permissions())) {
            return std::pair{failure::cannot_open_output, failure_cause{last_system_error()}};
        }
        return std::nullopt;
    }
    const attribute_copy copied = copy_file_attributes(c.file.descriptor, c.input.descriptor, c.input_identity);
    if (!copied.mode_set || !copied.access_acl) {
        return std::pair{failure::cannot_replace_input, failure_cause{copied.error}};
    }
    for (const std::string& name : copied.not_kept) {
        add_note(c.result.report, c.job.output_name, "can not keep the extended attribute " + name);
    }
    return std::nullopt;
}

std::string coding_name(std::optional<coding> which)
{
    return which ? std::string(1, row_of(*which).letter) : std::string("ASCII");
}

std::string counted(std::uint64_t count, std::string_view one, std::string_view many)
{
    std::string text = std::to_string(count);
    text += ' ';
    text += count == 1 ? one : many;
    return text;
}

// -v: the coding steps as they acted (with the coding found), then the line
// ends and the indentation, e.g. "K -> U, CR LF -> LF".
std::string describe(const run_settings& settings, const detection& detected)
{
    const std::optional<coding> found = detected.found;
    std::vector<std::string> parts;
    for (const coding_step& step : settings.coding_steps) {
        if (step.what == coding_step::kind::table_file) {
            parts.push_back("table " + step.table_file_name);
        } else if (step.from == coding::found && !found) {
            parts.push_back(detected.what == detection::kind::binary  ? "binary, not recoded"
                            : detected.what == detection::kind::other ? "in no Cyrillic coding, not recoded"
                                                                      : "ASCII, not recoded");
        } else {
            const coding from = step.from == coding::found ? *found : step.from;
            parts.push_back(coding_name(from) + " -> " + coding_name(step.to));
            if (step.from == coding::found && detected.invalid_utf8_bytes > 0) {
                parts.push_back(counted(detected.invalid_utf8_bytes, "byte", "bytes") + " not UTF-8 left as " +
                                (detected.invalid_utf8_bytes == 1 ? "it was" : "they were"));
            }
        }
    }
    switch (settings.filter.line_end) {
    case line_ends::unix_style:
        parts.emplace_back("CR LF -> LF");
        break;
    case line_ends::dos_style:
        parts.emplace_back("LF -> CR LF");
        break;
    case line_ends::keep:
        break;
    }
    const std::string width = std::to_string(settings.filter.tab_width);
    if (settings.filter.tab_width > 0) {
        switch (settings.filter.indent) {
        case indentation::blanks_to_tabs:
            parts.push_back(width + " blanks -> TAB");
            break;
        case indentation::tabs_to_blanks:
            parts.push_back("TAB -> " + width + " blanks");
            break;
        case indentation::keep:
            break;
        }
    }
    if (parts.empty()) {
        return "copied unchanged";
    }
    std::string text = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        text += ", ";
        text += parts[i];
    }
    return text;
}

// The line and column of the first character the coding lacks, from the
// file's bytes before it (its position in the file stays); a byte order
// mark at the start takes no column.
void place_in_file(int descriptor, stage_tally& tally, vector_level level)
{
    constexpr std::size_t block_size = 64 * 1024;
    std::vector<unsigned char> block(block_size);
    text_position position;
    bool marked = false;
    for (std::uint64_t offset = 0; offset < tally.first_offset;) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_size, tally.first_offset - offset));
        const std::int64_t got = read_at(descriptor, block.data(), wanted, offset);
        if (got <= 0) {
            return;  // left unplaced: the line says no more than it knows
        }
        if (offset == 0) {
            marked = got >= 3 && block[0] == 0xEF && block[1] == 0xBB && block[2] == 0xBF;
        }
        advance_position(position, block.data(), block.data() + got, level);
        offset += static_cast<std::uint64_t>(got);
    }
    tally.first_line = position.line_feeds + 1;
    tally.first_column = position.characters_in_line + 1 - (marked && position.line_feeds == 0 ? 1 : 0);
}

// What the input stage could not take, e.g. "17 characters not in D passed
// through as UTF-8, the first at line 3, column 12".
std::string describe_lacking(const stage_tally& tally, coding output, bool transliterated)
{
    std::string text;
    if (tally.characters > 0) {
        text = counted(tally.characters, "character", "characters");
        text += " not in ";
        text += row_of(output).letter;
        text += transliterated ? " replaced by look-alikes" : " passed through as UTF-8";
        if (tally.first_line > 0) {
            text += ", the first at line ";
            text += std::to_string(tally.first_line);
            text += ", column ";
            text += std::to_string(tally.first_column);
        }
    }
    if (tally.invalid_bytes > 0) {
        text += text.empty() ? "" : " and ";
        text += counted(tally.invalid_bytes, "byte", "bytes");
        text += tally.invalid_bytes == 1 ? " that is not UTF-8" : " that are not UTF-8";
        if (tally.characters == 0) {
            text += tally.invalid_bytes == 1 ? ", passed as it is" : ", passed as they are";
        }
    }
    return text;
}

conversion_result run_conversion(conversion& c)
{
    const run_settings& settings = *c.context.settings;
    c.input_identity = identify_descriptor(c.input.descriptor);
    const std::string label = c.result.label;
    if (const auto bad = check_input(c)) {
        return abandon(c, bad->first, label, bad->second);
    }
    input_source source{c.input, {}};
    const bool detecting = needs_detection(settings.coding_steps);
    if (c.job.walked) {
        if (c.input_identity.size == 0) {
            close_streams(c.input, {standard_output_descriptor, false});
            return std::move(c.result);  // nothing to convert: left alone, as it is
        }
        read_start(source, detection_sample_size);
        if (is_binary(source.start)) {
            close_streams(c.input, {standard_output_descriptor, false});
            add_skip(c.result.report, label, "binary");
            return std::move(c.result);
        }
    }
    if (const auto bad = open_output(c)) {
        return abandon(c, bad->first, name_in_message(c.job, bad->first), bad->second);
    }
    detection detected;
    if (detecting) {
        if (!c.job.walked) {
            read_start(source, detection_sample_size);
        }
        const auto longer = longer_detection_sample(c.input.descriptor, source.start, c.input_identity);
        const std::vector<unsigned char>& sample = longer ? *longer : source.start;
        const bool goes_on = source.start.size() == detection_sample_size && sample.size() == source.start.size();
        detected = detect_text(sample, goes_on);
    }
    recoding recoding = build_recoding(settings.coding_steps, *c.context.tables, detected.found);
    recoding.transliterate = settings.transliterate;
    // A named regular file is read again for the place of the first character
    // its coding lacks, rather than counting lines for it all the way.
    recoding.place_in_stream = !(c.job.input_name && c.input_identity.regular);

    reserving_output writes = writes_of(c);
    // A large input or output kodrix opened itself may be read or written at
    // places, by several threads at once.
    std::mutex placing_writes;
    writes.placing = writes.reserving ? &placing_writes : nullptr;
    std::mutex placing_reads;
    source.placing = c.job.input_name && is_large_file(c.input_identity) ? &placing_reads : nullptr;
    const bool trimming = writes.reserving && c.job.output == output_kind::named_file;
    if (trimming) {
        trim_output_on_signals(writes.stream.descriptor);
    }
    stage_tally tally;
    const byte_source input = source_of(source);
    const byte_sink output = sink_of(writes);
    const stream_flow flow = flow_for_input(c.input_identity.regular, c.input_identity.size, c.context.processors,
                                            output.write_at != nullptr, input.read_at != nullptr);
    const filter_outcome outcome =
        filter_stream(input, output, recoding, settings.filter, c.context.level, flow, &tally);
    if (outcome == filter_outcome::write_failed) {
        (void)cut_after_failed_write(writes);  // the failure itself is reported below
    }
    release_reserved_space(writes);
    if (trimming) {
        trim_output_on_signals(-1);
    }
    switch (outcome) {
    case filter_outcome::completed:
        break;
    case filter_outcome::read_failed:
        return abandon(c, failure::cannot_read_input, label, {source.error});
    case filter_outcome::write_failed:
        return abandon(c, failure::cannot_write_output, output_label(c.job), {writes.error});
    }

    if (tally.characters > 0 && tally.first_line == 0) {
        place_in_file(c.input.descriptor, tally, c.context.level);
    }
    if (recoding.input_stage && (tally.characters > 0 || tally.invalid_bytes > 0)) {
        add_note(c.result.report, label, describe_lacking(tally, *recoding.input_stage, settings.transliterate));
    }
    keep_input_times(c);
    if (settings.verbose) {
        c.result.done_note = describe(settings, detected);
    }
    if (!is_in_place(c.job.output)) {
        if (!close_streams(c.input, c.output)) {
            // A named output is kept as far as it got.
            add_failure(c.result.report, failure::cannot_write_output, output_label(c.job), {last_system_error()});
            return std::move(c.result);
        }
        if (!c.result.done_note.empty()) {
            add_note(c.result.report, label, c.result.done_note);
        }
        return std::move(c.result);
    }
    if (const auto bad = give_attributes(c)) {
        return abandon(c, bad->first, name_in_message(c.job, bad->first), bad->second);
    }
    close_streams(c.input, {standard_output_descriptor, false});
    c.result.pending =
        pending_replacement{std::move(c.file), c.job.output_name, c.job.output == output_kind::replacing_input};
    return std::move(c.result);
}

// The failure of a file that could not be flushed or named: the private
// file is gone, the target is as it was.
void report_unfinished(conversion_result& result, failure what, int error)
{
    add_failure(result.report, what, result.label, {error});
    result.pending.reset();
}

void flush_one(conversion_result& result)
{
    if (!flush_to_disk(result.pending->file.descriptor)) {
        const int error = last_system_error();
        discard_private_file(result.pending->file);
        report_unfinished(result, failure::cannot_write_output, error);
    }
}

void publish(conversion_result& result)
{
    pending_replacement& pending = *result.pending;
    const failure renaming = pending.replacing_input ? failure::cannot_replace_input : failure::cannot_open_output;
    switch (publish_private_file(pending.file, pending.target)) {
    case publish_outcome::done:
        if (!result.done_note.empty()) {
            add_note(result.report, result.label, result.done_note);
        }
        result.pending.reset();
        return;
    case publish_outcome::close_failed:
        report_unfinished(result, failure::cannot_write_output, pending.file.error);
        return;
    case publish_outcome::rename_failed:
        report_unfinished(result, renaming, pending.file.error);
        return;
    }
}

}  // namespace

std::string input_label(const conversion_job& job)
{
    return job.input_name ? *job.input_name : std::string(standard_input_label);
}

namespace {

// `open` opens the named input, once or for the wait of -w.
template <typename Open>
job_input open_job_input_with(const conversion_job& job, const conversion_context& context, Open open)
{
    job_input input;
    if (!job.input_name) {
        // A standard input the process received closed has nothing to read.
        input.error = context.closed.input ? EBADF : 0;
        return input;
    }
    const open_mode mode = is_in_place(job.output) ? open_mode::read_without_blocking : open_mode::read;
    const opened_file opened = open(*job.input_name, mode);
    input.stream = {opened.descriptor, true};
    input.error = opened.error;
    return input;
}

}  // namespace

job_input open_job_input_once(const conversion_job& job, const conversion_context& context)
{
    return open_job_input_with(job, context, open_once);
}

job_input open_job_input(const conversion_job& job, const conversion_context& context)
{
    return open_job_input_with(job, context, [&](const std::string& name, open_mode mode) {
        return open_with_wait(name, mode, context.settings->wait_seconds);
    });
}

conversion_result unopened_input(const conversion_job& job, int error)
{
    conversion_result result;
    result.label = input_label(job);
    const failure what = job.input_name ? failure::cannot_open_input : failure::cannot_read_input;
    add_failure(result.report, what, result.label, {error});
    return result;
}

conversion_result convert_input(const conversion_job& job, job_input input, const conversion_context& context)
{
    if (input.error != 0 || input.stream.descriptor < 0) {
        return unopened_input(job, input.error);
    }
    conversion c{job, context, {}, input.stream, {}, {standard_output_descriptor, false}, {}};
    c.result.label = input_label(job);
    return run_conversion(c);
}

void finish_replacements(std::span<conversion_result* const> results)
{
    std::vector<conversion_result*> pending;
    for (conversion_result* result : results) {
        if (result->pending) {
            pending.push_back(result);
        }
    }
    if (pending.size() == 1) {
        flush_one(*pending[0]);
    } else if (pending.size() > 1) {
        // One wait for each file system; where it reports a failure, each
        // of its files is flushed alone to learn which.
        std::map<std::uint64_t, std::vector<conversion_result*>> by_device;
        for (conversion_result* result : pending) {
            by_device[identify_descriptor(result->pending->file.descriptor).device].push_back(result);
        }
        for (auto& [device, group] : by_device) {
            if (!flush_file_system(group.front()->pending->file.descriptor)) {
                for (conversion_result* result : group) {
                    flush_one(*result);
                }
            }
        }
    }
    for (conversion_result* result : pending) {
        if (result->pending) {
            publish(*result);
        }
    }
}

}  // namespace kodrix
