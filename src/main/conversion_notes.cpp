// What a conversion says of its file: -v's line of what was found and done, and the characters the output lacks.
#include "main/conversion_notes.hpp"

#include "base/system.hpp"
#include "coding/coding_steps.hpp"
#include "names/shown_names.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kodrix {

namespace {

// No coding at all reads as "ASCII"; a coding reads as the single letter in its table row.
std::string coding_name(std::optional<coding> which)
{
    return which ? std::string(1, row_of(*which).letter) : std::string("ASCII");
}

// Just a count of 1 takes the singular, so 0 reads "0 bytes" and 1 reads "1 byte". The count comes
// with the words, so callers append only what follows.
std::string counted(std::uint64_t count, std::string_view one, std::string_view many)
{
    std::string text = std::to_string(count);
    text += ' ';
    text += count == 1 ? one : many;
    return text;
}

}  // namespace

namespace {

// What -u or -d did to each kind of line end the file held.
void describe_line_ends(line_ends rule, const line_ends_seen& ends, std::vector<std::string>& parts)
{
    // Adds no part at all, not even "line ends unchanged", so that a run without -u or -d can
    // still end as "copied unchanged".
    if (rule == line_ends::keep) {
        return;
    }
    // What each rule changes: -u the CR LF pairs and lone CRs, -d the LFs
    // alone and lone CRs.
    const bool dos = rule == line_ends::dos_style;
    // Pairs each kind of line end the rule rewrites with its count; ends already in the wanted
    // style are not listed. With the DOS rule, 12 lone LFs and no lone CR give the one part "12 LF
    // -> CR LF".
    const struct {
        std::uint64_t count;
        std::string_view what;
    } changes[] = {{dos ? ends.lf_alone : ends.cr_lf, dos ? "LF -> CR LF" : "CR LF -> LF"},
                   {ends.cr_alone, dos ? "CR -> CR LF" : "CR -> LF"}};
    // The list may already hold the coding steps' parts, so "unchanged" is decided by whether it
    // grew here, not by whether it is empty.
    const std::size_t before = parts.size();
    for (const auto& change : changes) {
        if (change.count > 0) {
            parts.push_back(std::to_string(change.count) + " " + std::string(change.what));
        }
    }
    if (parts.size() == before) {
        parts.emplace_back("line ends unchanged");
    }
}

// What -t or -b did: "40 lines: 4 blanks -> TAB", or that nothing changed.
void describe_indentation(const filter_settings& filter, std::uint64_t reindented, std::vector<std::string>& parts)
{
    const std::string width = std::to_string(filter.tab_width);
    std::string rule;
    // A tab width of zero or less counts as keep whatever the indent setting says, and then
    // nothing is said of the indentation.
    switch (filter.tab_width > 0 ? filter.indent : indentation::keep) {
    case indentation::blanks_to_tabs:
        rule = width + " blanks -> TAB";
        break;
    case indentation::tabs_to_blanks:
        rule = "TAB -> " + width + " blanks";
        break;
    case indentation::keep:
        return;
    }
    parts.push_back(reindented == 0 ? std::string("indentation unchanged")
                                    : counted(reindented, "line", "lines") + ": " + rule);
}

}  // namespace

// Gathers the parts in the order the work is told: coding steps, line ends, indentation. Each
// helper adds its own parts or none, and the commas go in only at the end.
std::string describe(const run_settings& settings, const start_verdict& verdict,
                     const std::optional<utf16_reading_seen>& utf16, byte_reading reading, const line_ends_seen& ends)
{
    const std::optional<coding> found = verdict.found;
    std::vector<std::string> parts;
    // UTF-16 read: as its mark named it, whatever the step said.
    const auto input_name = [&](coding from) {
        // Tested before UTF-16, so a code page reading is named as such even where a UTF-16
        // reading was recorded too.
        if (reading == byte_reading::code_page && has_own_bytes(from)) {
            return coding_name(from) + " (code page)";
        }
        if (!utf16 || !is_utf16(from)) {
            return coding_name(from);
        }
        // Names the byte order really read, which can differ from the one the step gave.
        return coding_name(utf16->read) + (utf16->marked ? " (mark)" : "");
    };
    // Without steps the loop below adds nothing, so a UTF-16 input would otherwise go unmentioned.
    if (settings.coding_steps.empty() && utf16) {
        parts.push_back(input_name(utf16->read) + " kept");
    }
    for (const coding_step& step : settings.coding_steps) {
        if (step.what == coding_step::kind::table_file) {
            parts.push_back("table " + shown_name(step.table_file_name));
        } else if (step.from == coding::found && !found) {
            // Nothing was found to recode from, and the verdict's kind tells why: binary, a text
            // that could not be placed, or else plain ASCII.
            parts.push_back(verdict.kind == start_kind::binary  ? "binary, not recoded"
                            : verdict.kind == start_kind::other ? std::string(unplaced_note)
                                                                : "ASCII, not recoded");
        } else if (!step_input(step, found)) {
            parts.push_back(coding_name(found) + ", not recoded");  // Western text to an 8-bit Cyrillic coding
        } else {
            // Dereferencing found is sound here because the first test on step.from above has
            // already taken the case where it is empty. Keep that branch ahead of this one.
            const coding from = step.from == coding::found ? *found : step.from;
            parts.push_back(input_name(from) + " -> " + coding_name(step.to));
            // Told only where the coding was found rather than given, e.g. "1 byte not UTF-8 left
            // as it was".
            if (step.from == coding::found && verdict.invalid_utf8_bytes > 0) {
                parts.push_back(counted(verdict.invalid_utf8_bytes, "byte", "bytes") + " not UTF-8 left as " +
                                (verdict.invalid_utf8_bytes == 1 ? "it was" : "they were"));
            }
        }
    }
    describe_line_ends(settings.filter.line_end, ends, parts);
    describe_indentation(settings.filter, ends.reindented, parts);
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

void place_in_file(int descriptor, stage_tally& tally, vector_level level, file_characters characters)
{
    constexpr std::size_t block_size = 64 * 1024;
    std::vector<unsigned char> block(block_size);
    text_position position;
    bool marked = false;
    for (std::uint64_t offset = 0; offset < tally.first_offset;) {
        // The last read stops short of first_offset, so the lacking character itself is never
        // counted: an offset of 70000 is read as 65536 bytes and then 4464.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_size, tally.first_offset - offset));
        const std::int64_t got = read_at(descriptor, block.data(), wanted, offset);
        // Zero counts as failure too: the file ended before the offset, and going on would loop
        // forever.
        if (got <= 0) {
            return;  // left unplaced: the line says no more than it knows
        }
        if (characters == file_characters::bytes) {
            advance_byte_position(position, block.data(), block.data() + got, level);
            // Advances by what was read, not by what was asked for, so a short read is simply
            // continued. The position carries over, and a line may span blocks.
            offset += static_cast<std::uint64_t>(got);
            continue;
        }
        if (offset == 0) {
            // The length test comes first, so that bytes the read did not fill are not taken for a
            // mark.
            marked = got >= 3 && block[0] == 0xEF && block[1] == 0xBB && block[2] == 0xBF;
        }
        advance_position(position, block.data(), block.data() + got, level);
        offset += static_cast<std::uint64_t>(got);
    }
    tally.first_line = position.line_feeds + 1;
    // The mark was counted as a character of the first line and is taken off there only: a mark
    // and four letters make 5 + 1 - 1, column 5.
    tally.first_column = position.characters_in_line + 1 - (marked && position.line_feeds == 0 ? 1 : 0);
}

std::string describe_utf16_tally(const utf16_tally& tally)
{
    std::vector<std::string> parts;
    if (tally.odd_bytes > 0) {
        parts.push_back(counted(tally.odd_bytes, "byte", "bytes") + " left over at the end");
    }
    if (tally.lone_surrogates > 0) {
        parts.push_back(counted(tally.lone_surrogates, "lone surrogate", "lone surrogates"));
    }
    if (tally.invalid_bytes > 0) {
        parts.push_back(counted(tally.invalid_bytes, "byte", "bytes") + " not UTF-8 written as lone surrogates");
    }
    std::string text;
    for (const std::string& part : parts) {
        // No part is ever empty, so the text is empty only before the first one, which gets no
        // comma.
        text += text.empty() ? "" : ", ";
        text += part;
    }
    return text;
}

namespace {

// "17 characters not in D passed ..., the first at line 3, column 12".
std::string describe_lacking_characters(const stage_tally& tally, coding output, std::string_view passed)
{
    std::string text = counted(tally.characters, "character", "characters");
    text += " not in ";
    text += row_of(output).letter;
    text += passed;
    // Lines count from 1, so 0 stands for a place that was not found, and the sentence then ends
    // without one.
    if (tally.first_line > 0) {
        text += ", the first at line ";
        text += std::to_string(tally.first_line);
        text += ", column ";
        text += std::to_string(tally.first_column);
    }
    return text;
}

}  // namespace

// Looks only at the characters, and a count of 0 still makes a sentence, so a caller with nothing
// to report has to check first.
std::string describe_lacking_in_pair(const stage_tally& tally, coding output, bool transliterated)
{
    return describe_lacking_characters(tally, output,
                                       transliterated ? " replaced by look-alikes" : " passed as the same byte");
}

// Characters and invalid bytes are told in one sentence, joined by "and" where both occur; with
// neither the result is empty.
std::string describe_lacking(const stage_tally& tally, coding output, bool transliterated)
{
    std::string text;
    if (tally.characters > 0) {
        text = describe_lacking_characters(tally, output,
                                           transliterated ? " replaced by look-alikes" : " passed through as UTF-8");
    }
    if (tally.invalid_bytes > 0) {
        text += text.empty() ? "" : " and ";
        text += counted(tally.invalid_bytes, "byte", "bytes");
        text += tally.invalid_bytes == 1 ? " that is not UTF-8" : " that are not UTF-8";
        // After a characters clause the bytes are only counted. Alone, they also need their fate
        // told: "3 bytes that are not UTF-8, passed as they are".
        if (tally.characters == 0) {
            text += tally.invalid_bytes == 1 ? ", passed as it is" : ", passed as they are";
        }
    }
    return text;
}

std::string describe_declarations_rewritten(std::span<const declaration_change> changes)
{
    std::string said;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const declaration_change& each = changes[i];
        const auto same = [&](const declaration_change& other) {
            return other.from == each.from && other.to == each.to;
        };
        // A pair of names met earlier in the list is skipped, so two rewrites of the same kind
        // give one entry, ", 2 declarations windows-1251 -> UTF-8".
        if (each.kept != declaration_kept::no ||
            std::any_of(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(i), same)) {
            continue;
        }
        const auto count = std::count_if(changes.begin(), changes.end(), same);
        said += ", " + (count == 1 ? std::string("declaration") : std::to_string(count) + " declarations") + " " +
                each.from + " -> " + std::string(each.to);
    }
    return said;
}

std::string describe_declaration_left(const declaration_change& change)
{
    std::string why;
    // There is no default: a new declaration_kept value needs its own case here, or the message
    // would end at its colon with no reason.
    switch (change.kept) {
    case declaration_kept::no:
    case declaration_kept::already_right:
        return {};
    case declaration_kept::coding_unnamed:
        // Two reasons share this case: UTF-16 as the output, which has its own wording, and a
        // coding without a registered name, which is called by the name in its row.
        why = is_utf16(change.output) ? std::string("only XML declares UTF-16")
                                      : std::string(row_of(change.output).name) + " has no registered name";
        break;
    case declaration_kept::mail_encoded:
        why = "the mail's text is encoded for transfer";
        break;
    case declaration_kept::mail_multipart:
        why = "a multipart mail";
        break;
    case declaration_kept::mailbox:
        why = "a mailbox of several mails";
        break;
    }
    return "declaration " + shown_name(change.from) + " left as it was: " + why;
}

}  // namespace kodrix
