// The coding options of a command line as steps, and the recoding they make.
#include "coding/coding_steps.hpp"

#include "coding/translation_table.hpp"

#include <algorithm>

namespace kodrix {

namespace {

// UTF-16 on either side is UTF-8 for the stages, and read or written as
// UTF-16 at the stream's ends (a later step's order replacing an earlier);
// -LL reads and writes it so, for the line rules to act on its characters.
void apply_pair(coding from, coding to, recoding& r)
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
    } else {
        apply_coding_pair(from, to, r.table);
    }
}

}  // namespace

bool needs_detection(std::span<const coding_step> steps)
{
    return std::any_of(steps.begin(), steps.end(), [](const coding_step& step) {
        return step.what == coding_step::kind::pair && step.from == coding::found;
    });
}

recoding build_recoding(std::span<const coding_step> steps, std::span<const std::vector<unsigned char>> table_files,
                        std::optional<coding> found_coding)
{
    recoding r;
    std::size_t next_file = 0;
    for (const coding_step& step : steps) {
        if (step.what == coding_step::kind::table_file) {
            apply_table_file(table_files[next_file++], r.table);
            continue;
        }
        const std::optional<coding> from = step.from == coding::found ? found_coding : step.from;
        if (from) {
            apply_pair(*from, step.to, r);
        }
    }
    return r;
}

}  // namespace kodrix
