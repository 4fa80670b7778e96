// What a conversion says of its file: -v's line of what was found and done, and the characters the output lacks.
#pragma once

#include "base/vector_level.hpp"
#include "coding/coding_detector.hpp"
#include "coding/coding_stages.hpp"
#include "coding/codings.hpp"
#include "coding/declarations.hpp"
#include "coding/utf16.hpp"
#include "main/arguments.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kodrix {

// How a UTF-16 input was read: the order its mark named (or the one
// given), and whether it had one.
struct utf16_reading_seen {
    coding read = coding::utf16_le;
    bool marked = false;
};

// The line ends a text held before -u or -d acted on them, as --info counts
// them.
struct line_ends_seen {
    std::uint64_t cr_lf = 0;
    std::uint64_t lf_alone = 0;
    std::uint64_t cr_alone = 0;
    std::uint64_t reindented = 0;  // lines whose indentation -t or -b changed
};

// -v: the coding steps as they acted (with the coding found), then what
// became of the file's line ends and its indentation ("40 lines: 4 blanks ->
// TAB", "indentation unchanged"), e.g. "K -> U, 12 CR LF
// -> LF", "M -> U, 128 CR -> LF", "line ends unchanged", "L (mark) -> U".
// A UTF-16 input read without a coding step is kept in its coding.
std::string describe(const run_settings& settings, const start_verdict& verdict,
                     const std::optional<utf16_reading_seen>& utf16, byte_reading reading, const line_ends_seen& ends);

// What the UTF-16 ends could not say, e.g. "1 byte left over at the end,
// 3 lone surrogates"; empty where all was text.
std::string describe_utf16_tally(const utf16_tally& tally);

// How the file before the first character the coding lacks is counted.
enum class file_characters { utf8, bytes };

// The line and column of the first character the coding lacks, from the
// file's bytes before it (its position in the file stays); in UTF-8 a byte
// order mark at the start takes no column. Left unplaced where a read fails.
void place_in_file(int descriptor, stage_tally& tally, vector_level level,
                   file_characters characters = file_characters::utf8);

// A text -A could not place, kept as it was.
inline constexpr std::string_view unplaced_note = "not recoded: in no coding kodrix knows";

// What the input stage could not take, e.g. "17 characters not in D passed
// through as UTF-8, the first at line 3, column 12".
std::string describe_lacking(const stage_tally& tally, coding output, bool transliterated);

// What a pair of 8-bit codings could not map, e.g. "2 characters not in D
// passed as the same byte, the first at line 1, column 1".
std::string describe_lacking_in_pair(const stage_tally& tally, coding output, bool transliterated);

// -v's part for the declarations that now name the output's coding, each
// after ", ": ", declaration windows-1251 -> UTF-8"; empty for none.
std::string describe_declarations_rewritten(std::span<const declaration_change> changes);

// Why a declaration stayed where it could not follow, e.g. "declaration
// windows-1251 left as it was: a multipart mail"; empty where it followed
// or named the output's coding already.
std::string describe_declaration_left(const declaration_change& change);

}  // namespace kodrix
