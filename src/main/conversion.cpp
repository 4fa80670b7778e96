// One file or stream converted, from its opened input to the private file ready to take its name.
#include "main/conversion.hpp"

#include "coding/byte_reading.hpp"
#include "coding/coding_detector.hpp"
#include "coding/coding_stages.hpp"
#include "coding/coding_steps.hpp"
#include "coding/declarations.hpp"
#include "filter/filter_stream.hpp"
#include "filter/line_filter.hpp"
#include "main/conversion_notes.hpp"
#include "main/stream_ends.hpp"
#include "names/shown_names.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <string_view>
#include <thread>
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

// Why a conversion cannot go on, and what the message names.
struct stop {
    failure what;
    failure_cause cause;
};

// The state of one conversion while it runs.
struct conversion {
    const conversion_job& job;
    const conversion_context& context;
    conversion_result result = {};
    run_stream input;
    file_identity input_identity = {};
    input_source source{input, {}};
    start_verdict verdict = {};  // judged for a walked file, for -A, without a coding option and in place
    std::optional<utf16_reading_seen> utf16_seen = std::nullopt;  // how a UTF-16 input was read
    byte_reading reading = byte_reading::alphabet;                // how K's or D's own bytes were read
    utf16_tally utf16_untold = {};
    run_stream output{standard_output_descriptor, false};
    directory_handle directory = {};  // in place: where the private file is made and renamed
    private_file file = {};           // in place
    std::vector<declaration_change> declarations = {};
    line_ends_seen line_ends = {};  // counted for -v
    bool head_rewritten = false;    // the start holds other bytes than the file: read in turn
};

// After a failure the input is left as it is; the private file of the
// in-place mode is removed, a named output is kept as far as it got.
conversion_result abandon(conversion& c, const stop& why, const std::string& name)
{
    if (is_in_place(c.job.output)) {
        discard_private_file(c.file);
        close_streams(c.input, {standard_output_descriptor, false});
        c.result.short_of_space = lacks_space(why.cause.error);
    } else {
        close_streams(c.input, c.output);
    }
    add_failure(c.result.report, why.what, name, why.cause);
    return std::move(c.result);
}

conversion_result abandon(conversion& c, const stop& why)
{
    return abandon(c, why, name_in_message(c.job, why.what));
}

// What the opened input is decides whether the run may go on, before any
// output is made: a directory is no input, and only a regular file can be
// replaced. A message never goes into the input's own file.
std::optional<stop> check_input(conversion& c)
{
    if (c.job.output == output_kind::standard_output && standard_output_is_input(c.input_identity)) {
        c.result.report.messages_to_errors = true;
    }
    if (c.input_identity.directory) {
        return stop{failure::cannot_open_input,
                    directory_named(c.job.output == output_kind::replacing_input && !c.context.settings->recursive)};
    }
    if (c.job.output == output_kind::replacing_input) {
        if (!c.input_identity.regular) {
            return stop{failure::cannot_replace_input, {0, "not a regular file"}};
        }
        if (!allow_blocking(c.input.descriptor)) {
            return stop{failure::cannot_replace_input, {last_system_error()}};
        }
    }
    return std::nullopt;
}

// The start of the input read and judged: what it is, and where -A is
// given, its coding.
void judge_the_start(conversion& c)
{
    if (!c.source.start_taken) {
        read_start(c.source, detection_sample_size, c.input_identity.regular ? c.input_identity.size : UINT64_MAX);
    }
    const bool seeking = needs_detection(c.context.settings->coding_steps);
    c.verdict = judge_input_start(c.source, c.input_identity, seeking ? coding_search::sought : coding_search::skipped,
                                  c.context.level);
}

// The start, read where nothing read it yet: of a pipe, what its first
// read gives.
void take_start(conversion& c)
{
    if (!c.source.start_taken) {
        if (c.input_identity.regular) {
            read_start(c.source, detection_sample_size, c.input_identity.size);
        } else {
            read_first(c.source, detection_sample_size);
        }
    }
}

// Without a coding option, or in place, a file's start tells whether it is
// UTF-16: its line rules then act on its characters, and no 8-bit step may
// destroy it. Only the start is read, and of a pipe what its first read
// gives, so that a text typed or piped in goes on at once.
void judge_for_utf16(conversion& c)
{
    take_start(c);
    const bool goes_on = c.source.start.size() == detection_sample_size;
    c.verdict = judge_start(c.source.start, goes_on, coding_search::skipped, c.context.level);
}

// Whether a step reads the input as UTF-16, or as the coding found.
bool steps_read_utf16(std::span<const coding_step> steps)
{
    return std::any_of(steps.begin(), steps.end(), [](const coding_step& step) {
        return step.what == coding_step::kind::pair && (is_utf16(step.from) || step.from == coding::found);
    });
}

// In place, a coding step that takes a UTF-16 file for another coding
// would destroy it: it is left as it was, and said so.
std::optional<std::string> utf16_taken_for_another(const conversion& c)
{
    const std::vector<coding_step>& steps = c.context.settings->coding_steps;
    if (steps.empty() || !is_utf16_text(c.verdict) || steps_read_utf16(steps)) {
        return std::nullopt;
    }
    const coding_step& first = steps.front();
    if (first.what == coding_step::kind::table_file) {
        return std::string("UTF-16, not 8-bit text for a table");
    }
    return std::string("UTF-16, not ") + row_of(first.from).letter;
}

// A file found below a directory is left as it is where it holds nothing,
// and skipped where it is binary data or UTF-16 that a step would take for
// another coding; why, where it says so. A start that
// could not be read is the conversion's failure, reported in its turn.
std::optional<std::string> reason_to_leave_alone(const conversion& c)
{
    switch (c.verdict.kind) {
    case start_kind::empty:
        return c.source.start_failed ? std::nullopt : std::optional<std::string>("");
    case start_kind::binary:
        return "binary";
    case start_kind::byte_order_mark:
    case start_kind::utf16:
        return utf16_taken_for_another(c);
    case start_kind::ascii:
    case start_kind::text:
    case start_kind::other:
    case start_kind::found:
        break;
    }
    return std::nullopt;
}

// In place, a named file is left as it was where it is binary data (which
// the line rules would damage; --binary converts it), or UTF-16 that a step
// would take for another coding. Only its start has been read.
std::optional<std::string> reason_to_leave_named_file_alone(const conversion& c)
{
    if (c.verdict.kind == start_kind::binary && !c.context.settings->convert_binary) {
        return std::string("binary");
    }
    return utf16_taken_for_another(c);
}

conversion_result leave_alone(conversion& c, const std::string& why)
{
    close_streams(c.input, {standard_output_descriptor, false});
    if (!why.empty()) {
        add_skip(c.result.report, c.result.label, why);
    }
    return std::move(c.result);
}

// The private file goes into the input's own directory, held open since the
// input was opened in it (for "_kodrix_.tmp", the directory of that name).
std::optional<stop> open_in_place_output(conversion& c)
{
    if (c.job.output == output_kind::temporary_name) {
        if (identify_name_itself(c.job.output_name).directory) {
            return stop{failure::cannot_open_output, {EISDIR}};
        }
        const opened_directory held = hold_directory(*c.context.directories, c.job.directory);
        if (!held.handle) {
            return stop{failure::cannot_open_output, {held.error}};
        }
        c.directory = held.handle;
    }
    remove_private_file_on_signals();
    if (!create_private_file(c.directory->descriptor, c.job.directory->shown, c.file)) {
        return stop{in_place_failure(c.job.output), {c.file.error}};
    }
    c.output = {c.file.descriptor, true};
    return std::nullopt;
}

// A standard output the process received closed takes no byte.
std::optional<stop> open_output(conversion& c)
{
    switch (c.job.output) {
    case output_kind::replacing_input:
    case output_kind::temporary_name:
        return open_in_place_output(c);
    case output_kind::standard_output:
        if (c.context.closed.output) {
            return stop{failure::cannot_write_output, {EBADF}};
        }
        // With `>` the shell has emptied the input already; with `>>` the run
        // would read what it writes and grow the file until the disk is full.
        if (standard_output_is_input(c.input_identity) && c.input_identity.size > 0) {
            return stop{failure::same_file, {0, "the standard output is the input"}};
        }
        return std::nullopt;
    case output_kind::named_file:
        break;
    }
    if (output_is_input(c.input_identity, c.job.output_name)) {
        return stop{failure::same_file, {0, "the output is the input"}};
    }
    const opened_file opened = open_with_wait(c.job.output_name, open_mode::write, c.context.settings->wait_seconds);
    if (opened.descriptor < 0) {
        return stop{failure::cannot_open_output, {opened.error}};
    }
    c.output = {opened.descriptor, true};
    return std::nullopt;
}

// Where the first step reads K or D, the text's start tells how their bytes
// of their own are read.
void choose_byte_reading(conversion& c)
{
    const std::optional<coding> input = eight_bit_input(c.context.settings->coding_steps, c.verdict.found);
    if (!input || !has_own_bytes(*input)) {
        return;
    }
    take_start(c);
    c.reading = reading_for(*input, c.source.start);
}

// Where -A found a coding that reads the text's bytes as another does (K
// and G for Russian text), the one the text declares is taken.
void settle_by_declaration(conversion& c)
{
    if (!needs_detection(c.context.settings->coding_steps) || !c.verdict.found) {
        return;
    }
    if (const std::optional<coding> twin = declared_twin(*c.verdict.found, c.source.start)) {
        c.verdict.found = twin;
    }
}

std::optional<byte_order> utf16_order_of_start(const conversion& c, coding input)
{
    if (!is_utf16(input)) {
        return std::nullopt;
    }
    const std::vector<unsigned char>& start = c.source.start;
    if (start.size() >= 2 && start[0] == 0xFE && start[1] == 0xFF) {
        return byte_order::big_endian;
    }
    if (start.size() >= 2 && start[0] == 0xFF && start[1] == 0xFE) {
        return byte_order::little_endian;
    }
    return order_of_utf16(input);
}

// Where the steps change the text's coding, what the text declares of its
// own coding is rewritten in its start to name the new one; the stream is
// then read in turn, through that start.
void follow_declarations(conversion& c)
{
    const run_settings& settings = *c.context.settings;
    const std::optional<coding_change> change = coding_change_of(settings.coding_steps, c.verdict.found);
    if (settings.keep_declarations || !change) {
        return;
    }
    take_start(c);
    c.declarations = rewrite_declarations(c.source.start, change->to, utf16_order_of_start(c, change->from));
    c.head_rewritten = std::any_of(c.declarations.begin(), c.declarations.end(),
                                   [](const declaration_change& each) { return each.kept == declaration_kept::no; });
}

// -A found the text in no coding it knows: the file keeps its bytes, and
// says so.
bool left_unplaced(const conversion& c)
{
    return needs_detection(c.context.settings->coding_steps) && !c.verdict.found && c.verdict.kind == start_kind::other;
}

recoding recoding_for(const conversion& c)
{
    const run_settings& settings = *c.context.settings;
    recoding recoding = build_recoding(settings.coding_steps, *c.context.tables, c.verdict.found, c.reading);
    recoding.transliterate = settings.transliterate;
    if (settings.transliterate) {
        transliterate_pair(recoding);
    }
    // Without a coding option a UTF-16 file is read and written in its own
    // order, so that the line rules act on its characters.
    if (settings.coding_steps.empty() && is_utf16_text(c.verdict)) {
        recoding.utf16_input = order_of_utf16(*c.verdict.found);
        recoding.utf16_output = recoding.utf16_input;
    }
    // A named regular file is read again for the place of the first character
    // its coding lacks, rather than counting lines for it all the way; not
    // one read as UTF-16, whose bytes are not the text the stage counts.
    recoding.place_in_stream = !(c.job.input_name && c.input_identity.regular) || recoding.utf16_input.has_value();
    return recoding;
}

// The whole stream, from the input to the output; nothing where it went
// through, else why not.
std::optional<stop> convert_stream(conversion& c, const recoding& recoding, stage_tally& tally)
{
    stream_ends ends;
    // UTF-16 read and written in one order keeps its mark, or its lack of one.
    const bool same_utf16 = recoding.utf16_input && recoding.utf16_output == recoding.utf16_input;
    set_up_stream_ends(ends, {.input = &c.source,
                              .input_identity = c.input_identity,
                              .input_named = c.job.input_name.has_value() && !c.head_rewritten,
                              .output = c.output,
                              .kind = c.job.output,
                              .processors = c.context.processors,
                              .carry_mark = same_utf16});
    // -v says what became of the file's own line ends.
    filter_settings filter = c.context.settings->filter;
    line_tally met;
    if (c.context.settings->verbose && filter_changes_bytes(filter)) {
        filter.lines_met = &met;
    }
    const filter_outcome outcome = take_down_stream_ends(
        ends, filter_stream(ends.source, ends.sink, recoding, filter, c.context.level, ends.flow, &tally, &ends.utf16));
    const std::uint64_t pairs = met.after_carriage_returns.load();
    c.line_ends = {.cr_lf = pairs,
                   .lf_alone = met.line_feeds.load() - pairs,
                   .cr_alone = met.lone_carriage_returns.load(),
                   .reindented = met.reindented_lines.load()};
    if (recoding.utf16_input) {
        c.utf16_seen = utf16_reading_seen{.read = utf16_of_order(ends.utf16.order_read), .marked = ends.utf16.marked};
    }
    c.utf16_untold = ends.utf16.tally;
    switch (outcome) {
    case filter_outcome::completed:
        break;
    case filter_outcome::read_failed:
        return stop{failure::cannot_read_input, {c.source.error}};
    case filter_outcome::write_failed:
        return stop{failure::cannot_write_output, {ends.writes.error}};
    }
    return std::nullopt;
}

// The one line of what the input stage could not take.
void note_lacking_characters(conversion& c, const recoding& recoding, stage_tally& tally)
{
    if (tally.characters > 0 && tally.first_line == 0) {
        place_in_file(c.input.descriptor, tally, c.context.level,
                      recoding.pair_output ? file_characters::bytes : file_characters::utf8);
    }
    if (recoding.input_stage && (tally.characters > 0 || tally.invalid_bytes > 0)) {
        add_note(c.result.report, c.result.label,
                 describe_lacking(tally, *recoding.input_stage, c.context.settings->transliterate));
    }
    if (recoding.pair_output && tally.characters > 0) {
        add_note(c.result.report, c.result.label,
                 describe_lacking_in_pair(tally, *recoding.pair_output, c.context.settings->transliterate));
    }
    if (const std::string untold = describe_utf16_tally(c.utf16_untold); !untold.empty()) {
        add_note(c.result.report, c.result.label, untold);
    }
}

// A declaration that could not follow the conversion is said, as a
// character the output lacks is.
void note_declarations_left(conversion& c)
{
    for (const declaration_change& each : c.declarations) {
        if (const std::string why = describe_declaration_left(each); !why.empty()) {
            add_note(c.result.report, c.result.label, why);
        }
    }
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
std::optional<stop> give_attributes(conversion& c)
{
    if (c.job.output == output_kind::temporary_name) {
        if (!set_permissions(c.file.descriptor, new_file_permissions())) {
            return stop{failure::cannot_open_output, {last_system_error()}};
        }
        return std::nullopt;
    }
    const attribute_copy copied = copy_file_attributes(c.file.descriptor, c.input.descriptor, c.input_identity);
    if (!copied.mode_set || !copied.access_acl) {
        return stop{failure::cannot_replace_input, {copied.error}};
    }
    for (const std::string& name : copied.not_kept) {
        add_note(c.result.report, c.job.output_name, "can not keep the extended attribute " + shown_name(name));
    }
    return std::nullopt;
}

// A named or standard output is complete once closed; a named output whose
// close fails is kept as far as it got.
conversion_result close_output(conversion& c)
{
    if (!close_streams(c.input, c.output)) {
        add_failure(c.result.report, failure::cannot_write_output, output_label(c.job), {last_system_error()});
        return std::move(c.result);
    }
    if (!c.result.done_note.empty()) {
        add_note(c.result.report, c.result.label, c.result.done_note);
    }
    return std::move(c.result);
}

// In place, the private file waits, with the input's attributes, for its
// flush and its name.
conversion_result leave_pending(conversion& c)
{
    if (const auto why = give_attributes(c)) {
        return abandon(c, *why);
    }
    close_streams(c.input, {standard_output_descriptor, false});
    c.result.pending = pending_replacement{.file = std::move(c.file),
                                           .directory = c.directory,
                                           .target = c.job.entry,
                                           .replacing_input = c.job.output == output_kind::replacing_input,
                                           .read = c.input_identity,
                                           .follow_link = !c.job.walked};
    return std::move(c.result);
}

// With `input_identity` of the opened input.
conversion_result run_conversion(conversion& c)
{
    if (const auto why = check_input(c)) {
        return abandon(c, *why, c.result.label);
    }
    // A walked file is judged before any output is made for it, and so is a
    // file in place (whether a step may touch it); -A's text once the output
    // is open, and without a coding option whether the text is UTF-16.
    const std::vector<coding_step>& steps = c.context.settings->coding_steps;
    const bool in_place = is_in_place(c.job.output);
    if (c.job.walked) {
        judge_the_start(c);
        if (const auto why = reason_to_leave_alone(c)) {
            return leave_alone(c, *why);
        }
    } else if (in_place) {
        judge_for_utf16(c);
        if (const auto why = reason_to_leave_named_file_alone(c)) {
            return leave_alone(c, *why);
        }
    }
    if (const auto why = open_output(c)) {
        return abandon(c, *why);
    }
    if (!c.job.walked && needs_detection(steps)) {
        judge_the_start(c);
    } else if (!c.job.walked && !in_place && steps.empty()) {
        judge_for_utf16(c);
    }
    settle_by_declaration(c);
    choose_byte_reading(c);
    follow_declarations(c);
    const recoding recoding = recoding_for(c);
    stage_tally tally;
    if (const auto why = convert_stream(c, recoding, tally)) {
        return abandon(c, *why);
    }
    note_lacking_characters(c, recoding, tally);
    note_declarations_left(c);
    keep_input_times(c);
    if (c.context.settings->verbose) {
        c.result.done_note = describe(*c.context.settings, c.verdict, c.utf16_seen, c.reading, c.line_ends) +
                             describe_declarations_rewritten(c.declarations);
    } else if (left_unplaced(c)) {
        c.result.done_note = unplaced_note;  // said without -v too, as a skip is
    }
    return is_in_place(c.job.output) ? leave_pending(c) : close_output(c);
}

// The failure of a file that could not be flushed or named: the private
// file is gone, the target is as it was.
void report_unfinished(conversion_result& result, failure what, int error)
{
    add_failure(result.report, what, result.label, {error});
    result.short_of_space = lacks_space(error);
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

// Whether the input's name in its directory still stands for the file as
// it was read: the same file, of the same size, neither written nor
// changed since. What another program wrote meanwhile would be lost.
bool input_unchanged(const pending_replacement& pending)
{
    const file_identity now = identify_in_directory(pending.directory->descriptor, pending.target, pending.follow_link);
    const file_identity& read = pending.read;
    return now.exists && same_file(now, read) && now.size == read.size &&
           now.modified_seconds == read.modified_seconds && now.modified_nanoseconds == read.modified_nanoseconds &&
           now.changed_seconds == read.changed_seconds && now.changed_nanoseconds == read.changed_nanoseconds;
}

void publish(conversion_result& result)
{
    pending_replacement& pending = *result.pending;
    const failure renaming = pending.replacing_input ? failure::cannot_replace_input : failure::cannot_open_output;
    // Asked at the last moment before the rename, so that what another
    // program writes meanwhile is seen as late as can be.
    const auto unchanged = [&pending] { return input_unchanged(pending); };
    switch (publish_private_file(pending.file, pending.target,
                                 pending.replacing_input ? std::function<bool()>(unchanged) : nullptr)) {
    case publish_outcome::not_wanted:
        add_note(result.report, result.label, "changed while converted, left as it was");
        result.report.failed = true;
        result.pending.reset();
        return;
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

// In its directory, held open for the private file: a walked file without
// following a link, and only where it is still the file the walk saw.
job_input open_in_its_directory(const conversion_job& job, const conversion_context& context)
{
    job_input input;
    input.stream = {-1, true};
    const opened_directory held = hold_directory(*context.directories, job.directory);
    if (!held.handle) {
        input.error = held.error;
        input.changed = held.changed;
        return input;
    }
    const int descriptor = open_in_directory(held.handle->descriptor, job.entry, !job.walked);
    if (descriptor < 0) {
        input.error = last_system_error();
        input.changed = job.walked && input.error == ELOOP;
        return input;
    }
    if (job.walked) {
        const file_identity opened = identify_descriptor(descriptor);
        if (!opened.regular || !is_file_seen(opened, job.seen)) {
            close_descriptor(descriptor);
            input.changed = true;
            return input;
        }
        input.identity = opened;
    }
    input.stream = {descriptor, true};
    input.directory = held.handle;
    return input;
}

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
    if (job.directory && (job.walked || job.output == output_kind::replacing_input)) {
        return open_in_its_directory(job, context);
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

conversion_result changed_input(const conversion_job& job)
{
    conversion_result result;
    result.label = input_label(job);
    add_skip(result.report, result.label, "changed during the walk");
    result.report.failed = true;  // it was a file to convert
    return result;
}

conversion_result convert_input(const conversion_job& job, job_input input, const conversion_context& context)
{
    if (input.changed) {
        return changed_input(job);
    }
    if (input.error != 0 || input.stream.descriptor < 0) {
        return unopened_input(job, input.error);
    }
    conversion c{.job = job, .context = context, .input = input.stream};
    c.result.label = input_label(job);
    c.directory = input.directory;
    c.input_identity = input.identity ? *input.identity : identify_descriptor(c.input.descriptor);
    return run_conversion(c);
}

namespace {

// A thread of its own pays for itself from this many names on.
constexpr std::size_t names_per_thread = 32;

void publish_all(const std::vector<conversion_result*>& pending, int threads)
{
    std::atomic<std::size_t> next{0};
    const auto publish_next = [&pending, &next] {
        for (std::size_t i = next++; i < pending.size(); i = next++) {
            if (pending[i]->pending) {
                publish(*pending[i]);
            }
        }
    };
    const std::size_t helpers =
        std::min(static_cast<std::size_t>(std::max(threads, 1) - 1), pending.size() / names_per_thread);
    std::vector<std::thread> started;
    for (std::size_t i = 0; i < helpers; ++i) {
        std::thread helper = start_without_signals(publish_next);
        if (!helper.joinable()) {
            break;
        }
        started.push_back(std::move(helper));
    }
    publish_next();
    for (std::thread& helper : started) {
        helper.join();
    }
}

}  // namespace

void finish_replacements(std::span<conversion_result* const> results, int threads)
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
    publish_all(pending, threads);
}

}  // namespace kodrix
