// --info: what a file is (its coding, line ends, byte order mark and indentation), converting nothing.
#include "main/file_info.hpp"

#include "base/page_buffer.hpp"
#include "coding/coding_detector.hpp"
#include "coding/codings.hpp"
#include "coding/utf16.hpp"
#include "filter/text_survey.hpp"
#include "names/shown_names.hpp"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

namespace kodrix {

namespace {

// Large reads: the file is only counted, and the count is faster than the reads.
constexpr std::size_t info_block_size = 256 * 1024;

// An empty input is shown as ASCII. The kinds that leave the switch by `break` are shown by the
// letter of their coding's row.
std::string coding_column(const start_verdict& verdict)
{
    switch (verdict.kind) {
    case start_kind::binary:
        return "binary";
    case start_kind::empty:
    case start_kind::ascii:
        return "ASCII";
    case start_kind::other:
        return "other";
    case start_kind::text:  // not asked for: the coding is always sought
    case start_kind::byte_order_mark:
    case start_kind::utf16:
    case start_kind::found:
        break;
    }
    // `found` may hold no coding, so it is tested before it is dereferenced.
    return verdict.found ? std::string(1, row_of(*verdict.found).letter) : std::string("other");
}

// The widths are minimums: a count of more than eight digits pushes the later columns right and is
// never cut. The name comes last, unpadded, so its length disturbs no column.
std::string info_line(const std::string& coding, const text_survey& survey, const std::string& name)
{
    const char* const format = "%-6s %8ju %8ju %8ju %-6s %8ju %8ju %s";
    const auto print = [&](char* buffer, std::size_t size) {
        return std::snprintf(buffer, size, format, coding.c_str(), static_cast<std::uintmax_t>(survey.cr_lf),
                             static_cast<std::uintmax_t>(survey.lf_alone), static_cast<std::uintmax_t>(survey.cr_alone),
                             survey.byte_order_mark ? "bom" : "no-bom", static_cast<std::uintmax_t>(survey.tab_lines),
                             static_cast<std::uintmax_t>(survey.blank_lines), name.c_str());
    };
    // With no buffer, snprintf only returns the length. The line gets one byte more for the
    // terminating NUL, which the last resize drops: 70 characters take 71 bytes, then 70 again. A
    // negative result counts as 0 and gives an empty line.
    const int size = print(nullptr, 0);
    std::string line(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
    print(line.data(), line.size());
    line.resize(line.size() - 1);
    return line;
}

// The text counted as it is read; UTF-16 in its characters, through its
// decoder (its mark is the file's byte order mark).
struct text_reading {
    survey_state state;
    vector_level level;
    // Set only for UTF-16 text; without it the bytes are counted as they stand.
    std::optional<utf16_decoder> utf16 = std::nullopt;
    std::vector<unsigned char> decoded = {};
};

// `end` matters only to the UTF-16 decoder, which is told that no more input follows; for other
// text an empty last block does nothing.
void read_into_survey(text_reading& reading, std::span<const unsigned char> block, bool end)
{
    if (!reading.utf16) {
        if (!block.empty()) {
            survey_block(reading.state, block, reading.level);
        }
        return;
    }
    // The buffer is kept from block to block, so only its first `size` bytes belong to this one.
    reading.decoded.resize(utf8_capacity_of_utf16(block.size()));
    const std::size_t size =
        decode_utf16(*reading.utf16, block.data(), block.size(), end, reading.decoded.data(), reading.level);
    if (size > 0) {
        survey_block(reading.state, {reading.decoded.data(), size}, reading.level);
    }
}

}  // namespace

// Judges the coding from the start of the input, then counts the whole of it in one pass. Once the
// input is known to be open, every return closes it if it is a named file.
conversion_result describe_input(const conversion_job& job, job_input input, const conversion_context& context)
{
    if (input.changed) {
        return changed_input(job);
    }
    if (input.error != 0 || input.stream.descriptor < 0) {
        return unopened_input(job, input.error);
    }
    conversion_result result;
    result.label = input_label(job);
    const file_identity identity = input.identity ? *input.identity : identify_descriptor(input.stream.descriptor);
    // The cause is an argument, so a system error is read before closing the stream can overwrite
    // it. `result` is moved out, so a caller must return at once. The standard output is passed as
    // not named, which keeps it open.
    const auto fail_with = [&](failure what, failure_cause cause) {
        close_streams(input.stream, {standard_output_descriptor, false});
        add_failure(result.report, what, result.label, cause);
        return std::move(result);
    };
    if (identity.directory) {
        return fail_with(failure::cannot_open_input, directory_named(!context.settings->recursive));
    }
    input_source source{input.stream, {}};
    // Without a regular file's size to go by, UINT64_MAX makes read_start ask for the whole sample
    // at once.
    read_start(source, detection_sample_size, identity.regular ? identity.size : UINT64_MAX);
    if (source.start_failed) {
        return fail_with(failure::cannot_read_input, {source.error});
    }
    // A longer sample is read without moving the file's position, so the loop below still goes on
    // right after `start`.
    const start_verdict verdict = judge_input_start(source, identity, coding_search::sought, context.level);
    text_reading reading{.state = {}, .level = context.level};
    if (is_utf16_text(verdict)) {
        reading.utf16.emplace();
        reading.utf16->order = order_of_utf16(*verdict.found);
    }
    // These bytes have already left the stream and must be counted first.
    read_into_survey(reading, source.start, false);
    // A shorter start means that the end was already met. A file of exactly the sample's size
    // enters the loop and leaves it at the first read, which gives 0.
    if (source.start.size() == detection_sample_size) {
        const page_buffer block = make_page_buffer(info_block_size);
        for (;;) {
            const std::int64_t got = read_some(input.stream.descriptor, block.data(), block.size);
            if (got < 0) {
                return fail_with(failure::cannot_read_input, {last_system_error()});
            }
            if (got == 0) {
                break;
            }
            read_into_survey(reading, {block.data(), static_cast<std::size_t>(got)}, false);
        }
    }
    // Must come before finish_survey, so that text the decoder gives only at the end is still
    // counted.
    read_into_survey(reading, {}, true);
    text_survey survey = finish_survey(reading.state);
    if (reading.utf16) {
        survey.byte_order_mark = reading.utf16->marked;
    }
    close_streams(input.stream, {standard_output_descriptor, false});
    result.output_line = info_line(coding_column(verdict), survey, shown_name(result.label));
    return result;
}

}  // namespace kodrix
