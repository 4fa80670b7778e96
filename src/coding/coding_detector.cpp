// What the start of a file is, and which coding of the registry a Cyrillic text is written in.
#include "coding/coding_detector.hpp"

#include "coding/byte_reading.hpp"
#include "coding/coding_characters.hpp"
#include "coding/detector_model.hpp"
#include "coding/utf16.hpp"
#include "coding/utf8_lead.hpp"
#include "coding/western_letters.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KODRIX_DETECTOR_AVX512 1
#include <immintrin.h>
#endif

namespace kodrix {

namespace {

// The classes of tools/train-detector.py, which made the costs.
enum character_class : int {
    space,
    digit,
    punctuation,
    typography,
    latin_small,
    latin_capital,
    sentence_space,  // a blank right after '.', '!', '?' or the ellipsis
    box_drawing,
    latin_space,  // a blank right after a Latin letter
    cyrillic_small,
    cyrillic_capital = cyrillic_small + 44,
    other = cyrillic_capital + 44,
};
static_assert(detector_model::class_count == other + 1);

// The Russian letters, then those of Ukrainian, Belarusian and Serbian.
constexpr char32_t cyrillic_small_letters[] = U"абвгдеёжзийклмнопрстуфхцчшщъыьэюяіїєґўјљњћђџ";
constexpr char32_t cyrillic_capital_letters[] = U"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯІЇЄҐЎЈЉЊЋЂЏ";
static_assert(std::size(cyrillic_small_letters) == 45 && std::size(cyrillic_capital_letters) == 45);
constexpr char32_t typographic_punctuation[] = U"\u00ab\u00bb\u2013\u2014\u2026\u2116\u201c\u201d\u201e\u2018\u2019";

constexpr int class_of(char32_t c)
{
    if (c < 0x80) {
        if (c >= 'a' && c <= 'z') {
            return latin_small;
        }
        if (c >= 'A' && c <= 'Z') {
            return latin_capital;
        }
        if (c >= '0' && c <= '9') {
            return digit;
        }
        const bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        return white ? space : punctuation;
    }
    for (std::size_t i = 0; typographic_punctuation[i] != 0; ++i) {
        if (typographic_punctuation[i] == c) {
            return typography;
        }
    }
    if (c >= 0x2500 && c <= 0x25A0) {
        return box_drawing;
    }
    for (int i = 0; i < 44; ++i) {
        if (cyrillic_small_letters[i] == c) {
            return cyrillic_small + i;
        }
        if (cyrillic_capital_letters[i] == c) {
            return cyrillic_capital + i;
        }
    }
    return other;
}

// A character of a class with many members costs also the choice among its
// members: a reading that makes a text of box-drawing signs, C1 controls or
// CJK characters pays for each of them. The other classes are the same
// characters under every reading, so their choice costs the same for all.
constexpr std::uint64_t choice_of(char32_t c, int character_class)
{
    if (character_class != typography && character_class != box_drawing && character_class != other) {
        return 0;
    }
    const auto& members = detector_model::member_choices;
    std::size_t low = 0;
    std::size_t high = members.size();
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (members[middle].character < c) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < members.size() && members[low].character == c) {
        return members[low].cost;
    }
    return character_class == box_drawing ? detector_model::unseen_box_choice : detector_model::unseen_other_choice;
}

// The class of every byte under each 8-bit coding, computed once.
using byte_classes = std::array<std::uint8_t, 256>;

constexpr byte_classes classes_of(const code_pages::characters& characters)
{
    byte_classes classes{};
    for (std::size_t b = 0; b < 256; ++b) {
        classes[b] = static_cast<std::uint8_t>(class_of(characters[b]));
    }
    return classes;
}

// The class before the first character: its cost is the class's own.
constexpr int no_class = -1;

inline std::uint64_t cost_of(const detector_model::language_model& language, int previous, int next)
{
    if (previous == no_class) {
        return (*language.first)[static_cast<std::size_t>(next)];
    }
    return (*language.costs)[static_cast<std::size_t>(previous * detector_model::class_count + next)];
}

// The costs of every language for one step, side by side in one word, a
// byte for each (language l at bits 8l to 8l+7): a step looks up one word,
// not one table for each language. Row 0 is the step from no class.
static_assert(detector_model::language_count <= 8);
constexpr std::size_t step_rows = detector_model::class_count + 1;
using packed_steps = std::array<std::uint64_t, step_rows * detector_model::class_count>;

constexpr packed_steps packed_steps_of_models()
{
    packed_steps steps{};
    constexpr auto classes = static_cast<std::size_t>(detector_model::class_count);
    for (std::size_t l = 0; l < detector_model::language_count; ++l) {
        const detector_model::language_model& model = detector_model::models[l];
        for (std::size_t next = 0; next < classes; ++next) {
            steps[next] |= std::uint64_t{(*model.first)[next]} << (8 * l);
            for (std::size_t previous = 0; previous < classes; ++previous) {
                steps[(previous + 1) * classes + next] |= std::uint64_t{(*model.costs)[previous * classes + next]}
                                                          << (8 * l);
            }
        }
    }
    return steps;
}

constexpr packed_steps every_languages_steps = packed_steps_of_models();

inline std::uint64_t steps_of(int previous, int next)
{
    return every_languages_steps[static_cast<std::size_t>((previous + 1) * detector_model::class_count + next)];
}

// Sums packed steps, each language apart: the bytes spread to two words of
// four 16-bit sums, brought into whole sums before 256 steps can fill them.
// The last byte of a step is free for what every language pays alike.
constexpr int shared_lane = 7;
static_assert(detector_model::language_count <= shared_lane);

constexpr std::uint64_t shared_step(std::uint8_t cost)
{
    return std::uint64_t{cost} << (8 * shared_lane);
}

class language_sums {
public:
    static constexpr std::size_t most_steps_between_spills = 256;  // 256 steps of at most 255 fit 16 bits

    // Where the caller spills at least each most_steps_between_spills steps.
    void add_unchecked(std::uint64_t steps)
    {
        constexpr std::uint64_t even_bytes = 0x00FF00FF00FF00FFULL;
        even_ += steps & even_bytes;
        odd_ += (steps >> 8) & even_bytes;
    }

    void add(std::uint64_t steps)
    {
        add_unchecked(steps);
        if (++pending_ == most_steps_between_spills) {
            spill();
        }
    }

    void spill()
    {
        for (std::size_t lane = 0; lane < totals_.size(); ++lane) {
            const std::uint64_t lanes = lane % 2 == 0 ? even_ : odd_;
            totals_[lane] += (lanes >> (16 * (lane / 2))) & 0xFFFF;
        }
        even_ = 0;
        odd_ = 0;
        pending_ = 0;
    }

    // The cheapest language's sum, with what all of them paid alike.
    std::uint64_t cheapest()
    {
        spill();
        const auto languages = std::span(totals_).first(detector_model::language_count);
        return *std::min_element(languages.begin(), languages.end()) + totals_[shared_lane];
    }

private:
    std::array<std::uint64_t, 8> totals_{};
    std::uint64_t even_ = 0;
    std::uint64_t odd_ = 0;
    std::size_t pending_ = 0;
};

using byte_choices = std::array<std::uint8_t, 256>;

constexpr byte_choices choices_of(const code_pages::characters& characters)
{
    byte_choices choices{};
    for (std::size_t b = 0; b < 256; ++b) {
        choices[b] = static_cast<std::uint8_t>(choice_of(characters[b], class_of(characters[b])));
    }
    return choices;
}

constexpr bool ends_sentence(char32_t c)
{
    return c == '.' || c == '!' || c == '?' || c == U'\u2026';
}

// The class of a blank after each byte, as class_walk tells it: after the
// end of a sentence, after a Latin letter, or any other. A blank after a
// blank is a plain one, so the byte before decides it alone.
constexpr byte_classes blank_classes_after(const code_pages::characters& characters)
{
    byte_classes blanks{};
    for (std::size_t b = 0; b < 256; ++b) {
        const int before = class_of(characters[b]);
        const int blank = ends_sentence(characters[b])                       ? sentence_space
                          : before == latin_small || before == latin_capital ? latin_space
                                                                             : space;
        blanks[b] = static_cast<std::uint8_t>(blank);
    }
    return blanks;
}

struct eight_bit_reading {
    coding id;
    std::uint64_t prior;
    const code_pages::characters* characters;
    byte_classes classes;
    byte_choices choices;
    byte_classes blank_after;
};

constexpr eight_bit_reading reading_of(coding id, const code_pages::characters* characters)
{
    return {id,
            row_of(id).detection_prior,
            characters,
            classes_of(*characters),
            choices_of(*characters),
            blank_classes_after(*characters)};
}

// In every 8-bit coding the blank is byte 20 and no other: the walk over
// bytes tells it by the byte.
constexpr bool only_byte_20_is_the_blank(const code_pages::characters& characters)
{
    for (std::size_t b = 0; b < 256; ++b) {
        if ((characters[b] == U' ') != (b == 0x20)) {
            return false;
        }
    }
    return true;
}

// Each 8-bit coding of the registry as the detector reads it.
constexpr std::array<eight_bit_reading, cyrillic_coding_count> eight_bit_readings = [] {
    std::array<eight_bit_reading, cyrillic_coding_count> readings{};
    for (std::size_t i = 0; i < cyrillic_codings.size(); ++i) {
        readings[i] = reading_of(cyrillic_codings[i], characters_of(cyrillic_codings[i]));
    }
    return readings;
}();

// The same as their code pages have them: K and D, where the text reads
// their bytes of their own so (a KOI8-R table's ╬, a no-break space).
constexpr std::array<eight_bit_reading, cyrillic_coding_count> page_readings = [] {
    std::array<eight_bit_reading, cyrillic_coding_count> readings{};
    for (std::size_t i = 0; i < cyrillic_codings.size(); ++i) {
        readings[i] = reading_of(cyrillic_codings[i], row_of(cyrillic_codings[i]).page);
    }
    return readings;
}();

// Each coding as this text asks it to be read.
const eight_bit_reading& reading_of_text(std::size_t i, std::span<const unsigned char> sample)
{
    const coding id = eight_bit_readings[i].id;
    const bool by_page = has_own_bytes(id) && reading_for(id, sample) == byte_reading::code_page;
    return by_page ? page_readings[i] : eight_bit_readings[i];
}

constexpr bool blank_only_at_20(const std::array<eight_bit_reading, cyrillic_coding_count>& readings)
{
    return std::ranges::all_of(readings,
                               [](const eight_bit_reading& r) { return only_byte_20_is_the_blank(*r.characters); });
}
static_assert(blank_only_at_20(eight_bit_readings) && blank_only_at_20(page_readings));

// The reading of text in no Cyrillic coding, as Windows-1252.
constexpr byte_classes latin_classes = [] {
    byte_classes classes{};
    for (std::size_t b = 0; b < 256; ++b) {
        classes[b] = static_cast<std::uint8_t>(class_of(code_pages::windows_1252[b]));
    }
    return classes;
}();

// Follows the text's classes, telling a blank that begins a sentence and
// one after a Latin word: after it a text in no Cyrillic coding goes on in
// Latin letters, a Cyrillic one seldom in one Cyrillic letter.
struct class_walk {
    int previous = no_class;
    bool after_end = false;

    int blank_class() const
    {
        if (after_end) {
            return sentence_space;
        }
        return previous == latin_small || previous == latin_capital ? latin_space : space;
    }

    int next(char32_t c, int plain_class)
    {
        const int k = plain_class == space && c == ' ' ? blank_class() : plain_class;
        after_end = ends_sentence(c);
        return k;
    }
};

// ASCII after two more bytes of ASCII costs nothing: the walk passes such
// a block by its last two bytes (a manual page is half ASCII).
constexpr std::size_t ascii_block = 16;
static_assert(language_sums::most_steps_between_spills % ascii_block == 0);

bool is_ascii_block(const unsigned char* data)
{
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::memcpy(&first, data, sizeof first);
    std::memcpy(&second, data + sizeof first, sizeof second);
    return ((first | second) & 0x8080808080808080ULL) == 0;
}

// The cost of the sample read in one coding, in the language that reads it
// best. ASCII text is the same under every reading; only the languages'
// models price it apart, and a long ASCII text would then choose the model,
// not the coding: an ASCII character costs nothing unless one of the two
// bytes before it is beyond ASCII. Those two steps are priced, so that the
// word a non-ASCII letter leads into counts (`à la` is French, `а la` is no
// Russian).
std::uint64_t eight_bit_cost(std::span<const unsigned char> sample, const eight_bit_reading& reading)
{
    // One walk for all languages: the class of each byte is found once, and
    // what its character costs among its class is the same in each. The
    // walk is class_walk's, by bytes: no step waits for the one before.
    language_sums languages;
    int previous = no_class;
    int blank = space;  // the class of a blank here
    unsigned char before = 0;
    unsigned char two_before = 0;
    const std::size_t size = sample.size();
    const unsigned char* const data = sample.data();
    for (std::size_t start = 0; start < size; start += language_sums::most_steps_between_spills) {
        const std::size_t end = std::min(size, start + language_sums::most_steps_between_spills);
        for (std::size_t from = start; from < end; from += ascii_block) {
            const std::size_t to = std::min(end, from + ascii_block);
            if (to - from == ascii_block && (before | two_before) < 0x80 && is_ascii_block(data + from)) {
                two_before = data[to - 2];
                before = data[to - 1];
                previous = before == 0x20 ? reading.blank_after[two_before] : reading.classes[before];
                blank = reading.blank_after[before];
                continue;
            }
            for (std::size_t i = from; i < to; ++i) {
                const unsigned char b = data[i];
                const int plain = reading.classes[b];
                const int is_blank = -static_cast<int>(b == 0x20);
                const int next = plain ^ ((plain ^ blank) & is_blank);
                blank = reading.blank_after[b];
                const std::uint64_t counted =
                    std::uint64_t{0} - static_cast<std::uint64_t>((b | before | two_before) >= 0x80);
                languages.add_unchecked((steps_of(previous, next) | shared_step(reading.choices[b])) & counted);
                previous = next;
                two_before = before;
                before = b;
            }
        }
        languages.spill();
    }
    return reading.prior + languages.cheapest();
}

std::uint64_t latin_cost(std::span<const unsigned char> sample)
{
    std::uint64_t cost = 0;
    class_walk walk;
    unsigned char before = 0;
    unsigned char two_before = 0;
    for (unsigned char b : sample) {
        const int next = walk.next(code_pages::windows_1252[b], latin_classes[b]);
        if ((b | before | two_before) >= 0x80) {
            cost += cost_of(detector_model::latin_model, walk.previous, next) + detector_model::latin_choices[b];
        }
        walk.previous = next;
        two_before = before;
        before = b;
    }
    return cost;
}

// The sample read as UTF-8: the cost of its characters, how many of them
// took more than one byte, and the bytes that are no part of a valid
// character (each skipped). A sequence cut by the end of the sample is
// neither: the input may go on, or may have been cut short there.
struct utf8_reading {
    std::uint64_t cost = 0;
    std::uint64_t multibyte_characters = 0;
    std::uint64_t invalid_bytes = 0;
    bool cut_at_the_end = false;
};

utf8_reading read_as_utf8(std::span<const unsigned char> sample)
{
    utf8_reading reading;
    std::uint64_t shared = 0;
    language_sums languages;
    // As for the 8-bit readings: ASCII two characters past the last beyond it
    // costs nothing.
    bool ascii_before = true;
    bool ascii_two_before = true;
    class_walk walk;
    std::size_t i = 0;
    while (i < sample.size()) {
        const utf8_lead lead = classify_utf8_lead(sample[i]);
        const std::size_t length = lead.length;
        char32_t c = lead.bits;
        unsigned char lowest = lead.lowest;
        unsigned char highest = lead.highest;
        std::size_t taken = 1;
        for (; length > 0 && taken < length && i + taken < sample.size(); ++taken) {
            const unsigned char next = sample[i + taken];
            if (next < lowest || next > highest) {
                break;
            }
            c = (c << 6) | (next & 0x3F);
            lowest = 0x80;
            highest = 0xBF;
        }
        if (length == 0 || taken < length) {
            if (length > 0 && i + taken == sample.size()) {
                reading.cut_at_the_end = true;
                break;
            }
            ++reading.invalid_bytes;  // decoding starts again at the next byte
            ++i;
            continue;
        }
        const int next_class = walk.next(c, class_of(c));
        if (c >= 0x80 || !ascii_before || !ascii_two_before) {
            languages.add(steps_of(walk.previous, next_class));
            shared += choice_of(c, next_class);
        }
        ascii_two_before = ascii_before;
        ascii_before = c < 0x80;
        walk.previous = next_class;
        reading.multibyte_characters += length > 1;
        i += length;
    }
    reading.cost = shared + languages.cheapest();
    return reading;
}

bool only_ascii(std::span<const unsigned char> sample)
{
    for (unsigned char b : sample) {
        if (b >= 0x80) {
            return false;
        }
    }
    return true;
}

bool starts_with_byte_order_mark(std::span<const unsigned char> sample)
{
    return sample.size() >= 3 && sample[0] == 0xEF && sample[1] == 0xBB && sample[2] == 0xBF;
}

}  // namespace

constexpr std::uint64_t latin_prior_per_byte = 8;  // eighths of a bit
// A text the Latin reading takes is Western European where its letters
// beside their neighbours read so at no more than three bits a byte beyond
// ASCII above the cheapest Central European, Turkish or Greek reading: an
// archive holds Western text far more often, and a Western text left alone
// loses nothing, where a Czech one taken for Windows-1252 would.
constexpr std::uint64_t western_margin_per_byte = 24;  // eighths of a bit

std::uint64_t non_ascii_count(std::span<const unsigned char> sample)
{
    return static_cast<std::uint64_t>(
        std::count_if(sample.begin(), sample.end(), [](unsigned char b) { return b >= 0x80; }));
}

namespace {

// A NUL byte (no text holds one but UTF-16, judged before), or control
// bytes no text holds, one in 64 bytes or more (and at least two):
// compressed data (a git object, a zip) seldom lacks a NUL in its first
// bytes but always has these.
bool is_binary(std::span<const unsigned char> sample)
{
    if (std::memchr(sample.data(), 0, sample.size()) != nullptr) {
        return true;
    }
    const std::size_t controls = count_foreign_controls(sample);
    return controls >= 2 && controls * 64 >= sample.size();
}

// The units of a UTF-16 sample, counted by what they say of it.
struct utf16_shape {
    std::size_t units = 0;
    std::size_t bad = 0;        // no text has them: controls, lone surrogates, private use, noncharacters
    std::size_t core = 0;       // ASCII, Latin-1 or Cyrillic: a high byte of 00 or 04
    std::size_t good = 0;       // core, the other alphabets, punctuation, and pairs of surrogates
    std::size_t eight_bit = 0;  // both bytes as 8-bit text has them: letters, signs, line ends
};

bool is_text_byte(unsigned char b)
{
    return b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F) || b >= 0xC0;
}

bool is_bad_unit(char16_t unit)
{
    if (unit < 0x20) {
        return unit != '\t' && unit != '\n' && unit != '\r' && unit != '\f' && unit != 0x1A;
    }
    return (unit >= 0x7F && unit < 0xA0) || (unit >= 0xE000 && unit < 0xF900) || unit >= 0xFFFE || unit == 0xFEFF;
}

bool is_alphabet_unit(char16_t unit)
{
    const unsigned high = unit >> 8;
    return high <= 0x05 || high == 0x1E || high == 0x20 || high == 0x21;
}

utf16_shape shape_of(std::span<const unsigned char> sample, byte_order order)
{
    utf16_shape shape;
    const std::size_t count = sample.size() / 2;
    for (std::size_t k = 0; k < count; ++k) {
        const char16_t unit = utf16_unit_at(&sample[2 * k], order);
        ++shape.units;
        if (is_text_byte(sample[2 * k]) && is_text_byte(sample[2 * k + 1])) {
            ++shape.eight_bit;
        }
        if (unit >= 0xD800 && unit < 0xDC00 && k + 1 < count) {
            const char16_t next = utf16_unit_at(&sample[2 * k + 2], order);
            if (next >= 0xDC00 && next < 0xE000) {
                shape.units += 1;
                shape.good += 2;
                ++k;
                continue;
            }
        }
        if ((unit >= 0xD800 && unit < 0xE000) || is_bad_unit(unit)) {
            ++shape.bad;
        } else if (is_alphabet_unit(unit)) {
            ++shape.good;
            if ((unit >> 8) == 0x00 || (unit >> 8) == 0x04) {
                ++shape.core;
            }
        }
    }
    return shape;
}

// After a mark: UTF-16 unless the units read as what 8-bit text would be,
// so that a text in W beginning with "яю" (in K, "ЪЧ") stays 8-bit. A text
// of any script passes; its units do not look like pairs of 8-bit letters.
bool reads_as_marked_utf16(std::span<const unsigned char> text, byte_order order)
{
    const utf16_shape shape = shape_of(text, order);
    return shape.bad * 8 <= shape.units && shape.eight_bit * 4 < shape.units * 3 + 1;
}

// Without a mark, only the shape of Latin or Cyrillic text: a quarter of
// the units in ASCII, Latin-1 or Cyrillic, more than three quarters in the
// alphabets and their punctuation, almost none that no text holds. 8-bit text has no
// byte 00 or 04; binary data holds units no text has. A few bytes say too
// little to take them for text rather than data.
constexpr std::size_t fewest_unmarked_units = 4;

bool reads_as_unmarked_utf16(std::span<const unsigned char> sample, byte_order order)
{
    const utf16_shape shape = shape_of(sample, order);
    return shape.units >= fewest_unmarked_units && shape.bad * 64 <= shape.units && shape.core * 4 >= shape.units &&
           (shape.units - shape.good) * 4 < shape.units;
}

std::optional<byte_order> order_of_mark(std::span<const unsigned char> sample)
{
    if (sample.size() < 2) {
        return std::nullopt;
    }
    if (sample[0] == little_endian_mark[0] && sample[1] == little_endian_mark[1]) {
        return byte_order::little_endian;
    }
    if (sample[0] == big_endian_mark[0] && sample[1] == big_endian_mark[1]) {
        return byte_order::big_endian;
    }
    return std::nullopt;
}

// UTF-16 by its mark, else by its shape (little-endian first, Windows' own).
std::optional<start_verdict> judge_utf16(std::span<const unsigned char> sample)
{
    if (const auto order = order_of_mark(sample); order && reads_as_marked_utf16(sample.subspan(2), *order)) {
        return start_verdict{.kind = start_kind::byte_order_mark, .found = utf16_of_order(*order)};
    }
    // Its shape needs units whose high byte is 00 or 04, which 8-bit text has
    // none of: without such a byte the units are not read at all.
    if (std::memchr(sample.data(), 0x00, sample.size()) == nullptr &&
        std::memchr(sample.data(), 0x04, sample.size()) == nullptr) {
        return std::nullopt;
    }
    for (const byte_order order : {byte_order::little_endian, byte_order::big_endian}) {
        if (reads_as_unmarked_utf16(sample, order)) {
            return start_verdict{.kind = start_kind::utf16, .found = utf16_of_order(order)};
        }
    }
    return std::nullopt;
}

constexpr int word_edge = 27;

constexpr int neighbour_class(int byte)
{
    if (byte < 0x41) {
        return word_edge;
    }
    if (byte >= 0x80) {
        return 26;
    }
    const int lower = byte | 0x20;
    return lower >= 0x61 && lower <= 0x7A ? lower - 0x61 : word_edge;
}

// Each byte beyond ASCII with a letter beside it, as the places of its two
// costs in a group's tables: found once, priced by every table. A byte
// standing alone (Italian's è, a sign) tells nothing of the letters of a
// language.
struct letter_places {
    std::vector<std::uint16_t> left;
    std::vector<std::uint16_t> right;
};

static_assert(std::tuple_size_v<decltype(western_letters::neighbour_costs::left)> <= 65536,
              "a letter's place must fit its 16 bits");

letter_places places_of_letters(std::span<const unsigned char> sample)
{
    constexpr auto classes = static_cast<std::size_t>(western_letters::neighbour_classes);
    letter_places places;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        if (sample[i] < 0x80) {
            continue;
        }
        const int before = neighbour_class(i > 0 ? sample[i - 1] : 0);
        const int after = neighbour_class(i + 1 < sample.size() ? sample[i + 1] : 0);
        if (before == word_edge && after == word_edge) {
            continue;
        }
        const std::size_t row = (sample[i] - 0x80U) * classes;
        places.left.push_back(static_cast<std::uint16_t>(row + static_cast<std::size_t>(before)));
        places.right.push_back(static_cast<std::uint16_t>(row + static_cast<std::size_t>(after)));
    }
    return places;
}

// The cost of the languages of a group that read the letters best.
template <std::size_t Count>
std::uint64_t cheapest_cost(const letter_places& places,
                            const std::array<western_letters::neighbour_costs, Count>& group)
{
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    for (const western_letters::neighbour_costs& costs : group) {
        std::uint64_t cost = 0;
        for (const std::uint16_t place : places.left) {
            cost += costs.left[place];
        }
        for (const std::uint16_t place : places.right) {
            cost += costs.right[place];
        }
        best = std::min(best, cost);
    }
    return best;
}

// Text that reads better as Western European than as any Cyrillic coding:
// in UTF-8 where its bytes are (the letters of Latin-1 as UTF-8 would read
// as runs of accents, and a lead byte cut at the end is seldom a letter), E where its letters read as a Western
// language does, and in no coding kodrix knows where even the Latin reading is strained (Greek or Central European
// 8-bit text).
start_verdict western_verdict(start_verdict result, std::span<const unsigned char> sample, const utf8_reading& utf8,
                              bool valid_utf8, std::uint64_t non_ascii)
{
    // Cut inside its last character, it is UTF-8 cut short all the same.
    if ((valid_utf8 && utf8.multibyte_characters > 0) || (utf8.invalid_bytes == 0 && utf8.cut_at_the_end)) {
        result.found = coding::utf8;
        return result;
    }
    const letter_places places = places_of_letters(sample);
    if (cheapest_cost(places, western_letters::western) <=
        cheapest_cost(places, western_letters::foreign) + western_margin_per_byte * non_ascii) {
        result.found = coding::windows_1252;
        return result;
    }
    result.kind = start_kind::other;
    return result;
}

constexpr std::uint64_t no_cost = std::numeric_limits<std::uint64_t>::max();

// The cheapest reading of a sample, UTF-8's cost given (no_cost where it is
// no UTF-8), and how far the next one is behind it.
struct readings_priced {
    coding best = coding::utf8;
    std::uint64_t best_cost = no_cost;
    std::uint64_t next_cost = no_cost;
};

// The readings of every 8-bit coding as this text asks them to be read.
using text_readings = std::array<const eight_bit_reading*, cyrillic_coding_count>;

text_readings readings_of_text(std::span<const unsigned char> sample)
{
    text_readings readings{};
    for (std::size_t i = 0; i < readings.size(); ++i) {
        readings[i] = &reading_of_text(i, sample);
    }
    return readings;
}

using reading_costs = std::array<std::uint64_t, cyrillic_coding_count>;

#ifdef KODRIX_DETECTOR_AVX512

// The same walk for all readings at once, a reading in each of eight lanes
// (the last idle): a byte's classes, blanks and choices under every reading
// stand side by side, one word for each, and a step of each reading is
// gathered from the same table of costs.
static_assert(cyrillic_coding_count <= 8);

struct side_by_side {
    std::array<std::uint64_t, 256> classes{};  // byte r of word b: reading r's class of byte b
    std::array<std::uint64_t, 256> blanks{};
    std::array<std::uint64_t, 256> choices{};
};

constexpr side_by_side side_by_side_of(const std::array<bool, cyrillic_coding_count>& by_page)
{
    side_by_side words;
    for (std::size_t r = 0; r < by_page.size(); ++r) {
        const eight_bit_reading& reading = by_page[r] ? page_readings[r] : eight_bit_readings[r];
        for (std::size_t b = 0; b < 256; ++b) {
            words.classes[b] |= std::uint64_t{reading.classes[b]} << (8 * r);
            words.blanks[b] |= std::uint64_t{reading.blank_after[b]} << (8 * r);
            words.choices[b] |= std::uint64_t{reading.choices[b]} << (8 * r);
        }
    }
    return words;
}

// The readings whose code page reads some bytes otherwise (K and D), in order.
constexpr bool read_two_ways(std::size_t r)
{
    const eight_bit_reading& alphabet = eight_bit_readings[r];
    const eight_bit_reading& page = page_readings[r];
    return alphabet.classes != page.classes || alphabet.blank_after != page.blank_after ||
           alphabet.choices != page.choices;
}

constexpr std::size_t own_byte_reading_count = [] {
    std::size_t count = 0;
    for (std::size_t r = 0; r < eight_bit_readings.size(); ++r) {
        count += read_two_ways(r) ? 1U : 0U;
    }
    return count;
}();

constexpr std::array<std::size_t, own_byte_reading_count> own_byte_readings = [] {
    std::array<std::size_t, own_byte_reading_count> found{};
    std::size_t next = 0;
    for (std::size_t r = 0; r < eight_bit_readings.size(); ++r) {
        if (read_two_ways(r)) {
            found[next++] = r;
        }
    }
    return found;
}();

// The words for each choice of their readings: bit k of the index stands
// for the k-th of them read by its code page.
constexpr std::array<side_by_side, std::size_t{1} << own_byte_reading_count> every_side_by_side = [] {
    std::array<side_by_side, std::size_t{1} << own_byte_reading_count> all{};
    for (std::size_t choice = 0; choice < all.size(); ++choice) {
        std::array<bool, cyrillic_coding_count> by_page{};
        for (std::size_t k = 0; k < own_byte_reading_count; ++k) {
            by_page[own_byte_readings[k]] = ((choice >> k) & 1U) != 0;
        }
        all[choice] = side_by_side_of(by_page);
    }
    return all;
}();

const side_by_side& side_by_side_for(const text_readings& readings)
{
    std::size_t choice = 0;
    for (std::size_t k = 0; k < own_byte_reading_count; ++k) {
        const std::size_t r = own_byte_readings[k];
        choice |= static_cast<std::size_t>(readings[r] == &page_readings[r]) << k;
    }
    return every_side_by_side[choice];
}

KODRIX_AVX512_TARGET inline __m256i classes_in_lanes(std::uint64_t word)
{
    return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(word)));
}

// The row of the step table that follows a class: (class + 1) * class_count.
KODRIX_AVX512_TARGET inline __m256i rows_after(__m256i classes)
{
    return _mm256_mullo_epi32(_mm256_add_epi32(classes, _mm256_set1_epi32(1)),
                              _mm256_set1_epi32(detector_model::class_count));
}

// The sums of each reading (a word of eight bytes), each lane.
using lane_totals = std::array<std::array<std::uint64_t, 8>, 8>;

// Brings the 16-bit sums of every reading into its totals, as language_sums does.
KODRIX_AVX512_TARGET void spill_lanes(lane_totals& totals, __m512i& even, __m512i& odd)
{
    alignas(64) std::array<std::uint64_t, 8> even_lanes{};
    alignas(64) std::array<std::uint64_t, 8> odd_lanes{};
    _mm512_store_si512(even_lanes.data(), even);
    _mm512_store_si512(odd_lanes.data(), odd);
    for (std::size_t r = 0; r < totals.size(); ++r) {
        for (std::size_t lane = 0; lane < 8; ++lane) {
            const std::uint64_t lanes = lane % 2 == 0 ? even_lanes[r] : odd_lanes[r];
            totals[r][lane] += (lanes >> (16 * (lane / 2))) & 0xFFFF;
        }
    }
    even = _mm512_setzero_si512();
    odd = _mm512_setzero_si512();
}

KODRIX_AVX512_TARGET reading_costs eight_bit_costs_avx512(std::span<const unsigned char> sample,
                                                          const text_readings& readings)
{
    const side_by_side& words = side_by_side_for(readings);
    const auto* const steps = reinterpret_cast<const long long*>(every_languages_steps.data());
    const __m512i even_bytes = _mm512_set1_epi64(0x00FF00FF00FF00FFLL);
    constexpr __mmask8 all_lanes = 0xFF;
    lane_totals totals{};
    __m512i even = _mm512_setzero_si512();
    __m512i odd = _mm512_setzero_si512();
    __m256i rows = _mm256_setzero_si256();  // row 0: the step from no class
    __m256i blank = _mm256_set1_epi32(space);
    unsigned char before = 0;
    unsigned char two_before = 0;
    const std::size_t size = sample.size();
    const unsigned char* const data = sample.data();
    for (std::size_t start = 0; start < size; start += language_sums::most_steps_between_spills) {
        const std::size_t end = std::min(size, start + language_sums::most_steps_between_spills);
        for (std::size_t from = start; from < end; from += ascii_block) {
            const std::size_t to = std::min(end, from + ascii_block);
            if (to - from == ascii_block && (before | two_before) < 0x80 && is_ascii_block(data + from)) {
                two_before = data[to - 2];
                before = data[to - 1];
                const __m256i last =
                    classes_in_lanes(before == 0x20 ? words.blanks[two_before] : words.classes[before]);
                rows = rows_after(last);
                blank = classes_in_lanes(words.blanks[before]);
                continue;
            }
            for (std::size_t i = from; i < to; ++i) {
                const unsigned char b = data[i];
                const __m256i plain = classes_in_lanes(words.classes[b]);
                const __m256i next = b == 0x20 ? blank : plain;
                blank = classes_in_lanes(words.blanks[b]);
                // (The masked forms, all lanes set: the plain ones start from an
                // undefined vector, which g++ 12 warns of.)
                const __m512i gathered = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), all_lanes,
                                                                     _mm256_add_epi32(rows, next), steps, 8);
                const __m512i choice =
                    _mm512_maskz_cvtepu8_epi64(all_lanes, _mm_cvtsi64_si128(static_cast<long long>(words.choices[b])));
                const __m512i step =
                    _mm512_or_si512(gathered, _mm512_maskz_slli_epi64(all_lanes, choice, 8 * shared_lane));
                const __mmask8 counted = (b | before | two_before) >= 0x80 ? all_lanes : 0;
                even = _mm512_mask_add_epi64(even, counted, even, _mm512_and_si512(step, even_bytes));
                odd = _mm512_mask_add_epi64(odd, counted, odd,
                                            _mm512_and_si512(_mm512_maskz_srli_epi64(all_lanes, step, 8), even_bytes));
                rows = rows_after(next);
                two_before = before;
                before = b;
            }
        }
        spill_lanes(totals, even, odd);
    }
    reading_costs costs{};
    for (std::size_t r = 0; r < costs.size(); ++r) {
        const auto languages = std::span(totals[r]).first(detector_model::language_count);
        costs[r] = readings[r]->prior + *std::min_element(languages.begin(), languages.end()) + totals[r][shared_lane];
    }
    return costs;
}

#endif

reading_costs eight_bit_costs(std::span<const unsigned char> sample, const text_readings& readings, vector_level level)
{
#ifdef KODRIX_DETECTOR_AVX512
    if (level == vector_level::avx512) {
        return eight_bit_costs_avx512(sample, readings);
    }
#endif
    (void)level;
    reading_costs costs{};
    for (std::size_t r = 0; r < costs.size(); ++r) {
        costs[r] = eight_bit_cost(sample, *readings[r]);
    }
    return costs;
}

readings_priced price_eight_bit_readings(std::span<const unsigned char> sample, std::uint64_t utf8_cost,
                                         vector_level level)
{
    readings_priced priced;
    priced.best_cost = utf8_cost;
    const text_readings readings = readings_of_text(sample);
    const reading_costs costs = eight_bit_costs(sample, readings, level);
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const std::uint64_t cost = costs[i];
        if (cost < priced.best_cost) {
            priced.next_cost = priced.best_cost;
            priced.best = readings[i]->id;
            priced.best_cost = cost;
        } else if (cost < priced.next_cost) {
            priced.next_cost = cost;
        }
    }
    return priced;
}

// A sample of a few KiB or more whose first eighth, or else its first
// quarter (at most 2 KiB), is no UTF-8 and reads as one 8-bit Cyrillic
// coding far better than as any other, or as Latin text, is in that coding:
// the rest is not priced (it costs some 2 microseconds for each KiB in each
// reading, a tenth of all a run on a file of 4 KiB does). Prose decides in
// its eighth; a manual page of 4 KiB opens with 512 bytes of ASCII, and
// decides in its quarter. Any doubt, and the whole sample decides.
constexpr std::size_t longest_deciding_start = 2 * 1024;
constexpr std::size_t shortest_sample_decided_early = 4 * 1024;
constexpr std::uint64_t deciding_lead = 8 * 256;  // eighths of a bit

// The coding a start decides, if it leaves no doubt.
std::optional<coding> decided_by(std::span<const unsigned char> start, vector_level level)
{
    const utf8_reading utf8 = read_as_utf8(start);
    // Clearly no UTF-8, even with strays: at least 64 bytes that are no
    // UTF-8, and fewer than one valid sequence for every 16 of them, far from
    // the rule that takes a text for UTF-8 with 8 sequences for each stray.
    // Cyrillic 8-bit text forms one now and then (in W a capital before ё:
    // ЪЁ is DA A8), and a text of capitals often.
    constexpr std::uint64_t fewest_invalid = 64;
    constexpr std::uint64_t invalid_per_sequence = 16;
    if (utf8.invalid_bytes < fewest_invalid || utf8.multibyte_characters * invalid_per_sequence >= utf8.invalid_bytes) {
        return std::nullopt;
    }
    const readings_priced priced = price_eight_bit_readings(start, no_cost, level);
    if (priced.next_cost - priced.best_cost < deciding_lead) {
        return std::nullopt;
    }
    const std::uint64_t latin = latin_cost(start) + latin_prior_per_byte * non_ascii_count(start);
    if (latin < priced.best_cost + deciding_lead) {
        return std::nullopt;
    }
    return priced.best;
}

std::optional<coding> decided_by_its_start(std::span<const unsigned char> sample, vector_level level)
{
    if (sample.size() < shortest_sample_decided_early) {
        return std::nullopt;
    }
    const std::size_t eighth = std::min(longest_deciding_start, sample.size() / 8);
    const std::size_t quarter = std::min(longest_deciding_start, sample.size() / 4);
    if (const std::optional<coding> found = decided_by(sample.first(eighth), level)) {
        return found;
    }
    return quarter > eighth ? decided_by(sample.first(quarter), level) : std::nullopt;
}

}  // namespace

start_verdict judge_start(std::span<const unsigned char> sample, bool input_goes_on, coding_search search,
                          vector_level level)
{
    start_verdict result;
    if (sample.empty()) {
        return result;
    }
    if (starts_with_byte_order_mark(sample)) {
        result.kind = start_kind::byte_order_mark;
        result.found = coding::utf8;
        return result;
    }
    if (const auto utf16 = judge_utf16(sample)) {
        return *utf16;
    }
    if (is_binary(sample)) {
        result.kind = start_kind::binary;
        return result;
    }
    if (only_ascii(sample)) {
        result.kind = start_kind::ascii;
        return result;
    }
    result.kind = start_kind::text;
    if (search == coding_search::skipped) {
        return result;
    }
    return seek_coding_of_text(sample, input_goes_on, level);
}

start_verdict seek_coding_of_text(std::span<const unsigned char> sample, bool input_goes_on, vector_level level)
{
    start_verdict result;
    result.kind = start_kind::found;
    if (const std::optional<coding> early = decided_by_its_start(sample, level)) {
        result.found = early;
        return result;
    }
    const utf8_reading utf8 = read_as_utf8(sample);
    const bool valid_utf8 =
        utf8.invalid_bytes == 0 && (!utf8.cut_at_the_end || utf8.multibyte_characters > 0 || input_goes_on);
    if (utf8.invalid_bytes > 0 && utf8.multibyte_characters >= utf8_characters_per_stray_byte * utf8.invalid_bytes) {
        result.found = coding::utf8;
        result.invalid_utf8_bytes = utf8.invalid_bytes;
        return result;
    }
    const readings_priced priced = price_eight_bit_readings(sample, valid_utf8 ? utf8.cost : no_cost, level);
    // A file given to kodrix is more likely Cyrillic: the Latin reading pays
    // one bit more for each byte beyond ASCII (short Russian runs among
    // Latin words stay Russian).
    if (priced.best != coding::utf8) {
        const std::uint64_t non_ascii = non_ascii_count(sample);
        const std::uint64_t latin = latin_cost(sample);
        if (latin + latin_prior_per_byte * non_ascii < priced.best_cost) {
            return western_verdict(result, sample, utf8, valid_utf8, non_ascii);
        }
    }
    result.found = priced.best;
    return result;
}

namespace {

constexpr std::uint64_t low_bits = 0x0101010101010101ULL;
constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

// The bytes of a word below `limit` (at most 0x80), each as its high bit:
// with every high bit set first, no subtraction borrows from the next byte.
constexpr std::uint64_t bytes_below(std::uint64_t word, unsigned limit)
{
    return ~((word | high_bits) - limit * low_bits) & ~word & high_bits;
}

// Each byte of a word 1 where it is below `limit`, else 0.
constexpr std::uint64_t ones_below(std::uint64_t word, unsigned limit)
{
    return bytes_below(word, limit) >> 7;
}

std::size_t count_foreign_controls_in_word(std::uint64_t word)
{
    // [01, 08), [0E, 1A) and [1C, 20), each byte 1 where it is in one: no
    // byte below a limit is above a higher one, so no difference borrows.
    const std::uint64_t ones = (ones_below(word, 0x08) - ones_below(word, 0x01)) +
                               (ones_below(word, 0x1A) - ones_below(word, 0x0E)) +
                               (ones_below(word, 0x20) - ones_below(word, 0x1C));
    return static_cast<std::size_t>((ones * low_bits) >> 56);  // the sum of the eight bytes
}

bool is_foreign_control(unsigned char b)
{
    const unsigned value = b;
    return (value - 1U < 7U) | (value - 0x0EU < 12U) | (value - 0x1CU < 4U);
}

}  // namespace

// Eight bytes at a time: most words of a text hold no byte below 20 at all.
std::size_t count_foreign_controls(std::span<const unsigned char> sample)
{
    std::size_t controls = 0;
    std::size_t i = 0;
    for (; i + 8 <= sample.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, sample.data() + i, 8);
        if (bytes_below(word, 0x20) != 0) {
            controls += count_foreign_controls_in_word(word);
        }
    }
    for (; i < sample.size(); ++i) {
        controls += static_cast<std::size_t>(is_foreign_control(sample[i]));
    }
    return controls;
}

std::array<std::uint64_t, cyrillic_coding_count> cyrillic_reading_costs(std::span<const unsigned char> sample,
                                                                        vector_level level)
{
    return eight_bit_costs(sample, readings_of_text(sample), level);
}

std::optional<coding> detect_coding(std::span<const unsigned char> sample, bool input_goes_on, vector_level level)
{
    return judge_start(sample, input_goes_on, coding_search::sought, level).found;
}

}  // namespace kodrix
