// The UTF-8 stages around the table: UTF-8 read into bytes of a coding before
// it, bytes of a coding written as UTF-8 after it.
#include "coding/coding_stages.hpp"

#include "coding/look_alikes.hpp"
#include "coding/utf8_lead.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kodrix {

namespace {

constexpr char32_t byte_order_mark = 0xFEFF;
constexpr char32_t end_of_narrow = std::tuple_size_v<decltype(stage_plan::narrow)>;

inline unsigned char* put_encoded(const stage_plan& plan, unsigned char byte, unsigned char* out)
{
    std::memcpy(out, &plan.encoded[byte], 4);  // room for 4 is always there
    return out + plan.encoded_length[byte];
}

inline unsigned char* put_verbatim(const unsigned char* bytes, std::size_t size, unsigned char* out)
{
    std::memcpy(out, bytes, size);
    return out + size;
}

int input_byte_for(const stage_plan& plan, char32_t character)
{
    if (character < end_of_narrow) {
        return plan.narrow[character];
    }
    const auto found =
        std::lower_bound(plan.wide.begin(), plan.wide.end(), std::pair{character, static_cast<unsigned char>(0)});
    return found != plan.wide.end() && found->first == character ? found->second : -1;
}

// A character the coding lacks, whose lead byte is `lead` bytes into the
// block: counted, and written as its own bytes or as its look-alike.
[[gnu::noinline]] unsigned char* put_lacking(const stage_plan& plan, stage_state& state, const unsigned char* bytes,
                                             std::size_t size, char32_t character, std::int64_t lead,
                                             unsigned char* out)
{
    if (state.tally.characters++ == 0) {
        state.first_lead = lead;
        state.first_in_block = true;
    }
    if (!plan.transliterate) {
        return put_verbatim(bytes, size, out);
    }
    for (char c : look_alike_of(character)) {
        out = put_encoded(plan, static_cast<unsigned char>(c), out);
    }
    return out;
}

// Bytes of no valid character: counted, and passed as they are.
inline unsigned char* put_invalid(stage_state& state, const unsigned char* bytes, std::size_t size, unsigned char* out)
{
    state.tally.invalid_bytes += size;
    return put_verbatim(bytes, size, out);
}

// A complete character, whose last byte is `offset` bytes into the block:
// its byte in the input stage's coding, or what stands for it where the
// coding has none; a byte order mark at the start goes.
inline unsigned char* put_character(const stage_plan& plan, stage_state& state, std::int64_t offset, unsigned char* out)
{
    const bool mark_at_start = state.at_start && state.character == byte_order_mark;
    state.at_start = false;
    if (mark_at_start) {
        state.mark_dropped = true;
        return out;
    }
    const int byte = input_byte_for(plan, state.character);
    if (byte < 0) {
        const std::int64_t lead = offset - static_cast<std::int64_t>(state.pending_size - 1);
        return put_lacking(plan, state, state.pending.data(), state.pending_size, state.character, lead, out);
    }
    return put_encoded(plan, static_cast<unsigned char>(byte), out);
}

inline bool is_continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// A valid sequence of three bytes at p: E0 to EF, then two continuations,
// the first within the range the lead allows.
inline bool is_whole_three_byte_sequence(const unsigned char* p, const unsigned char* end)
{
    if (end - p < 3 || p[0] < 0xE0 || p[0] > 0xEF) {
        return false;
    }
    const utf8_lead lead = classify_utf8_lead(p[0]);
    return p[1] >= lead.lowest && p[1] <= lead.highest && is_continuation(p[2]);
}

// One byte through the decoder's state: the start of a sequence, its next
// byte, or a byte that breaks it. Returns whether the byte was taken (a
// breaking byte is looked at again, as the start of what follows).
[[gnu::noinline]] bool decode_step(const stage_plan& plan, stage_state& state, unsigned char b, std::int64_t offset,
                                   unsigned char*& out)
{
    if (state.pending_size == 0) {
        state.at_start = state.at_start && b == 0xEF;
        if (b < 0x80) {
            out = put_encoded(plan, b, out);
            return true;
        }
        const utf8_lead lead = classify_utf8_lead(b);
        if (lead.length == 0) {
            out = put_invalid(state, &b, 1, out);  // never part of a valid sequence
            return true;
        }
        state.pending[0] = b;
        state.pending_size = 1;
        state.expected_size = lead.length;
        state.character = lead.bits;
        state.lowest_next = lead.lowest;
        state.highest_next = lead.highest;
        return true;
    }
    if (b < state.lowest_next || b > state.highest_next) {
        // The sequence is broken: what came of it passes as it is, and
        // decoding starts again at this byte.
        state.at_start = false;
        out = put_invalid(state, state.pending.data(), state.pending_size, out);
        state.pending_size = 0;
        return false;
    }
    state.pending[state.pending_size++] = b;
    state.character = (state.character << 6) | (b & 0x3F);
    state.lowest_next = 0x80;
    state.highest_next = 0xBF;
    if (state.pending_size == state.expected_size) {
        out = put_character(plan, state, offset, out);
        state.pending_size = 0;
    }
    return true;
}

// Without an output stage a decoded byte leaves as the table's one byte.
template <bool writes_utf8>
inline unsigned char* put_decoded(const stage_plan& plan, unsigned char byte, unsigned char* out)
{
    if constexpr (writes_utf8) {
        return put_encoded(plan, byte, out);
    } else {
        *out = plan.table[byte];
        return out + 1;
    }
}

template <bool writes_utf8>
unsigned char* decode_utf8(const stage_plan& plan, stage_state& state, const unsigned char* p, const unsigned char* end,
                           unsigned char* out, vector_level letters_level)
{
    const unsigned char* const begin = p;
    const std::int16_t* const narrow = plan.narrow.data();
    const bool letters_in_vectors = letters_level != vector_level::portable;
    const narrow_characters others{narrow, plan.narrow.size(), plan.table.data()};
    while (p < end) {
        if (state.pending_size == 0 && !state.at_start) {
            // The common bytes of a text, in a loop that needs no state: ASCII,
            // and whole two-byte sequences (all of Cyrillic). The vector path
            // takes what it can; the plain loop goes on for a while after it,
            // then lets it try again.
            const unsigned char* vector_again = p;
            while (p < end) {
                if (letters_in_vectors && p >= vector_again) {
                    p = decode_letters(p, begin, end, plan.letters, others, out, letters_level);
                    vector_again = p + 1;  // after the character it stopped at
                    if (p == end) {
                        break;
                    }
                }
                const unsigned char b = *p;
                if (b < 0x80) {
                    out = put_decoded<writes_utf8>(plan, b, out);
                    ++p;
                } else if (b >= 0xC2 && b <= 0xDF && end - p >= 2 && is_continuation(p[1])) {
                    const char32_t character = static_cast<char32_t>(((b & 0x1F) << 6) | (p[1] & 0x3F));
                    const int byte = narrow[character];
                    out = byte >= 0 ? put_decoded<writes_utf8>(plan, static_cast<unsigned char>(byte), out)
                                    : put_lacking(plan, state, p, 2, character, p - begin, out);
                    p += 2;
                } else if (is_whole_three_byte_sequence(p, end)) {
                    // Punctuation such as № and the dashes, box drawing.
                    const char32_t character = static_cast<char32_t>((b & 0x0F) << 12) |
                                               static_cast<char32_t>((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
                    const int byte = input_byte_for(plan, character);
                    out = byte >= 0 ? put_decoded<writes_utf8>(plan, static_cast<unsigned char>(byte), out)
                                    : put_lacking(plan, state, p, 3, character, p - begin, out);
                    p += 3;
                } else {
                    break;
                }
            }
            if (p == end) {
                break;
            }
        }
        if (decode_step(plan, state, *p, p - begin, out)) {
            ++p;
        }
    }
    return out;
}

bool is_character_start(unsigned char b)
{
    return (b & 0xC0) != 0x80;
}

std::uint64_t characters_in(const unsigned char* begin, const unsigned char* end)
{
    return static_cast<std::uint64_t>(std::count_if(begin, end, is_character_start));
}

std::uint64_t line_feeds_portable(const unsigned char* begin, const unsigned char* end)
{
    return static_cast<std::uint64_t>(std::count(begin, end, '\n'));
}

#if defined(__SSE2__)
// The line feeds of the whole groups of 64 bytes from `begin` on, which it
// leaves past them.
KODRIX_AVX512_TARGET std::uint64_t line_feeds_in_64s(const unsigned char*& begin, const unsigned char* end)
{
    const __m512i lf = _mm512_set1_epi8('\n');
    std::uint64_t total = 0;
    for (; end - begin >= 64; begin += 64) {
        total += static_cast<std::uint64_t>(std::popcount(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(begin), lf)));
    }
    return total;
}
#endif

// Every text through the input stage is counted so, until the first character
// its coding lacks: sixteen bytes at once, a match being -1 in its lane,
// the lanes summed before they can overflow; 64 at once from AVX-512 on.
std::uint64_t line_feeds(const unsigned char* begin, const unsigned char* end, vector_level level)
{
#if defined(__SSE2__)
    if (level >= vector_level::avx512) {
        const std::uint64_t counted = line_feeds_in_64s(begin, end);
        return counted + line_feeds_portable(begin, end);
    }
    if (level != vector_level::portable) {
        const __m128i lf = _mm_set1_epi8('\n');
        std::uint64_t total = 0;
        while (end - begin >= 16) {
            __m128i lanes = _mm_setzero_si128();
            for (int round = 0; round < 255 && end - begin >= 16; ++round, begin += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
                lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, lf));
            }
            const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
            total += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
                     static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
        }
        return total + line_feeds_portable(begin, end);
    }
#else
    (void)level;
#endif
    return line_feeds_portable(begin, end);
}

// Until the first character the coding lacks is found, each block's first
// byte's offset is kept, and, where the stage places it, its position; the
// block that holds it places it.
void track_position(const stage_plan& plan, stage_state& state, const unsigned char* data, std::size_t size,
                    vector_level level)
{
    stage_tally& tally = state.tally;
    if (state.first_in_block) {
        tally.first_offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(state.consumed) + state.first_lead);
    }
    state.consumed += size;
    if (!plan.place_in_stream || (!state.first_in_block && tally.characters > 0)) {
        state.first_in_block = false;
        return;  // placed afterwards, or in a block before
    }
    if (!state.first_in_block) {
        advance_position(state.position, data, data + size, level);
        return;
    }
    if (state.first_lead < 0) {
        // It began in the block before, as its last character.
        tally.first_line = state.position.line_feeds + 1;
        tally.first_column = state.position.characters_in_line;
    } else {
        advance_position(state.position, data, data + state.first_lead, level);
        tally.first_line = state.position.line_feeds + 1;
        tally.first_column = state.position.characters_in_line + 1;
    }
    if (tally.first_line == 1 && state.mark_dropped) {
        --tally.first_column;
    }
    state.first_in_block = false;
}

}  // namespace

namespace {

// Past the bytes: their line feeds, and the characters of the last line, as
// UTF-8 or (`bytes`) a byte each.
void advance_over(text_position& position, const unsigned char* begin, const unsigned char* end, vector_level level,
                  bool bytes)
{
    const std::uint64_t lines = line_feeds(begin, end, level);
    const unsigned char* line_start = begin;
    for (const unsigned char* q = end; q > begin; --q) {
        if (q[-1] == '\n') {
            line_start = q;
            break;
        }
    }
    const std::uint64_t before = lines == 0 ? position.characters_in_line : 0;
    position.line_feeds += lines;
    position.characters_in_line =
        before + (bytes ? static_cast<std::uint64_t>(end - line_start) : characters_in(line_start, end));
}

}  // namespace

void advance_position(text_position& position, const unsigned char* begin, const unsigned char* end, vector_level level)
{
    advance_over(position, begin, end, level, false);
}

void advance_byte_position(text_position& position, const unsigned char* begin, const unsigned char* end,
                           vector_level level)
{
    advance_over(position, begin, end, level, true);
}

bool has_stages(const recoding& r)
{
    return r.input_stage.has_value() || r.output_stage.has_value();
}

stage_plan plan_stages(const recoding& r)
{
    stage_plan plan;
    const code_pages::characters* output = nullptr;
    if (r.output_stage) {
        output =
            r.output_reading == byte_reading::code_page ? row_of(*r.output_stage).page : characters_of(*r.output_stage);
    }
    for (std::size_t b = 0; b < 256; ++b) {
        const unsigned char t = r.table[b];
        if (output != nullptr) {
            const utf8_sequence sequence = utf8_of((*output)[t]);
            std::memcpy(&plan.encoded[b], sequence.bytes.data(), 4);
            plan.encoded_length[b] = sequence.length;
        } else {
            plan.encoded[b] = 0;
            std::memcpy(&plan.encoded[b], &t, 1);
            plan.encoded_length[b] = 1;
        }
    }
    plan.table = r.table;
    plan.transliterate = r.transliterate;
    plan.place_in_stream = r.place_in_stream;
    plan.writes_utf8 = output != nullptr;
    if (plan.writes_utf8) {
        plan.letter_of_byte_usable = true;
        for (unsigned b = 0; b < 0x80; ++b) {
            plan.letter_of_byte_usable = plan.letter_of_byte_usable && r.table[b] == b;
        }
        for (unsigned b = 0x80; b < 0x100; ++b) {
            const char32_t index = (*output)[r.table[b]] - 0x400;
            const bool letter = (index >= 0x10 && index <= 0x4F) || index == 0x01 || index == 0x51;
            plan.letter_of_byte[b - 0x80] = letter ? static_cast<unsigned char>(index) : 0xFF;
        }
        plan.utf8_of_high_byte.usable = true;
        for (unsigned b = 0x80; b < 0x100; ++b) {
            const std::size_t length = plan.encoded_length[b];
            std::array<unsigned char, 4> bytes{};
            std::memcpy(bytes.data(), &plan.encoded[b], 4);
            plan.utf8_of_high_byte.usable = plan.utf8_of_high_byte.usable && length >= 1 && length <= 3;
            plan.utf8_of_high_byte.first[b - 0x80] = bytes[0];
            plan.utf8_of_high_byte.second[b - 0x80] = length >= 2 ? bytes[1] : 0;
            plan.utf8_of_high_byte.third[b - 0x80] = length >= 3 ? bytes[2] : 0;
        }
    }
    const code_pages::characters* input = r.input_stage ? characters_of(*r.input_stage) : nullptr;
    plan.decodes_utf8 = input != nullptr;
    if (plan.decodes_utf8) {
        plan.narrow.fill(-1);
        for (char32_t c = 0; c < 0x80; ++c) {
            plan.narrow[c] = static_cast<std::int16_t>(c);
        }
        for (int b = 0x80; b < 256; ++b) {
            const char32_t c = (*input)[static_cast<std::size_t>(b)];
            const int chosen = byte_of(*r.input_stage, c);  // the alphabet's byte where two mean one character
            if (c < end_of_narrow) {
                plan.narrow[c] = static_cast<std::int16_t>(chosen);
            } else {
                plan.wide.emplace_back(c, static_cast<unsigned char>(chosen));
            }
        }
        std::sort(plan.wide.begin(), plan.wide.end());
        plan.letters_usable = !plan.writes_utf8;
        for (unsigned b = 0; b < 0x80; ++b) {
            plan.letters_usable = plan.letters_usable && plan.table[b] == b;
        }
        for (std::size_t i = 0; i < plan.letters.of.size(); ++i) {
            const bool letter = (i >= 0x10 && i <= 0x4F) || i == 0x01 || i == 0x51;
            const int byte = letter ? plan.narrow[0x400 + i] : -1;
            plan.letters_usable = plan.letters_usable && (byte >= 0 || !letter);
            plan.letters.of[i] = byte >= 0 ? plan.table[static_cast<std::size_t>(byte)] : 0;
        }
        find_row_of_letters(plan.letters);
        plan.wide.erase(std::unique(plan.wide.begin(), plan.wide.end()), plan.wide.end());
    }
    return plan;
}

std::size_t run_stages(const stage_plan& plan, stage_state& state, const unsigned char* data, std::size_t size,
                       bool end, unsigned char* out, vector_level level)
{
    unsigned char* const start = out;
    if (!plan.decodes_utf8) {
        const bool letters_in_vectors = level >= letters_encoded_from && plan.letter_of_byte_usable;
        const unsigned char* const stop = data + size;
        const unsigned char* p = data;
        while (p < stop) {
            // The vector path takes what it can; after a group it could not
            // begin, the plain loop takes 32 bytes before it tries again.
            const unsigned char* plain_until = stop;
            if (letters_in_vectors) {
                const unsigned char* const before = p;
                p = encode_letters(p, stop, plan.letter_of_byte, plan.utf8_of_high_byte, out, level);
                plain_until = p == before ? p + 32 : p + 1;
            }
            for (; p < stop && p < plain_until; ++p) {
                out = put_encoded(plan, *p, out);
            }
        }
        return static_cast<std::size_t>(out - start);
    }
    const vector_level letters_level =
        !plan.writes_utf8 && plan.letters_usable && level >= letters_decoded_from ? level : vector_level::portable;
    out = plan.writes_utf8 ? decode_utf8<true>(plan, state, data, data + size, out, vector_level::portable)
                           : decode_utf8<false>(plan, state, data, data + size, out, letters_level);
    if (end && state.pending_size > 0) {
        out = put_invalid(state, state.pending.data(), state.pending_size, out);
        state.pending_size = 0;
    }
    track_position(plan, state, data, size, level);
    return static_cast<std::size_t>(out - start);
}

std::string recode_text(const stage_plan& plan, std::string_view text)
{
    std::string out(stage_output_capacity(text.size()), '\0');
    stage_state state;
    const std::size_t size = run_stages(plan, state, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                        true, reinterpret_cast<unsigned char*>(out.data()), best_vector_level());
    out.resize(size);
    return out;
}

}  // namespace kodrix
