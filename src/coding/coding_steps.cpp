// The coding options of a command line as steps, and the recoding they make.
#include "coding/coding_steps.hpp"

#include "coding/coding_characters.hpp"
#include "coding/look_alikes.hpp"
#include "coding/translation_table.hpp"

#include <algorithm>

namespace kodrix {

std::optional<coding> step_input(const coding_step& step, std::optional<coding> found_coding)
{
    if (step.from != coding::found) {
        return step.from;
    }
    const bool western_to_cyrillic =
        found_coding && row_of(*found_coding).western && is_eight_bit(step.to) && !row_of(step.to).western;
    return western_to_cyrillic ? std::nullopt : found_coding;
}

std::optional<coding> eight_bit_input(std::span<const coding_step> steps, std::optional<coding> found_coding)
{
    if (steps.empty() || steps[0].what != coding_step::kind::pair) {
        return std::nullopt;
    }
    const std::optional<coding> from = step_input(steps[0], found_coding);
    return from && is_eight_bit(*from) ? from : std::nullopt;
}

std::optional<coding_change> coding_change_of(std::span<const coding_step> steps, std::optional<coding> found_coding)
{
    const bool pairs_alone = std::all_of(steps.begin(), steps.end(),
                                         [](const coding_step& step) { return step.what == coding_step::kind::pair; });
    if (steps.empty() || !pairs_alone) {
        return std::nullopt;
    }
    const std::optional<coding> from = step_input(steps.front(), found_coding);
    if (!from || *from == steps.back().to) {
        return std::nullopt;
    }
    return coding_change{*from, steps.back().to};
}

namespace {

// UTF-16 on either side is UTF-8 for the stages, and read or written as
// UTF-16 at the stream's ends (a later step's order replacing an earlier);
// -LL reads and writes it so, for the line rules to act on its characters.
void apply_pair(coding from, coding to, recoding& r, byte_reading reading)
{
    if (is_utf16(from)) {
        r.utf16_input = order_of_utf16(from);
        from = coding::utf8;
    }
    if (is_utf16(to)) {
        r.utf16_output = order_of_utf16(to);
        to = coding::utf8;
    }
    if (from == coding::utf8 && to == coding::utf8) {
        return;
    }
    if (from == coding::utf8) {
        r.input_stage = to;
    } else if (to == coding::utf8) {
        r.output_stage = from;
        r.output_reading = reading;
    } else {
        apply_coding_pair(from, to, r.table, reading);
    }
}

// One pair of 8-bit codings alone: what its table passes because the output
// coding lacks it is counted and told.
void mark_what_the_pair_lacks(std::span<const coding_step> steps, std::optional<coding> found_coding, recoding& r,
                              byte_reading reading)
{
    const std::optional<coding> from = eight_bit_input(steps, found_coding);
    if (steps.size() != 1 || !from || !is_eight_bit(steps[0].to)) {
        return;
    }
    r.lacking = bytes_lacking_in_pair(*from, steps[0].to, reading);
    if (std::find(r.lacking.begin(), r.lacking.end(), true) != r.lacking.end()) {
        r.pair_input = *from;
        r.pair_output = steps[0].to;
    }
}

}  // namespace

bool needs_detection(std::span<const coding_step> steps)
{
    return std::any_of(steps.begin(), steps.end(), [](const coding_step& step) {
        return step.what == coding_step::kind::pair && step.from == coding::found;
    });
}

void transliterate_pair(recoding& r)
{
    if (!r.pair_output) {
        return;
    }
    const code_pages::characters& characters = *characters_of(*r.pair_input);
    for (std::size_t byte = 1; byte < r.lacking.size(); ++byte) {
        if (r.lacking[byte]) {
            const std::string_view look_alike = look_alike_of(characters[byte]);
            r.table[byte] = static_cast<unsigned char>(look_alike.size() == 1 ? look_alike[0] : '?');
        }
    }
    r.transliterate = true;
}

recoding build_recoding(std::span<const coding_step> steps, std::span<const std::vector<unsigned char>> table_files,
                        std::optional<coding> found_coding, byte_reading first_reading)
{
    recoding r;
    mark_what_the_pair_lacks(steps, found_coding, r, first_reading);
    std::size_t next_file = 0;
    for (const coding_step& step : steps) {
        if (step.what == coding_step::kind::table_file) {
            apply_table_file(table_files[next_file++], r.table);
            continue;
        }
        const std::optional<coding> from = step_input(step, found_coding);
        if (from) {
            // Only the first step reads the input itself.
            apply_pair(*from, step.to, r, &step == steps.data() ? first_reading : byte_reading::alphabet);
        }
    }
    return r;
}

}  // namespace kodrix
