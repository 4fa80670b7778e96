// UTF-16 both ways for random bytes, orders, levels and block sizes: any
// bytes come back from UTF-16, a block edge anywhere and every vector level
// give what the plain loop gives in one block, the ends around the filter
// give what the codec gives, and so do the converters that code their own
// jobs.
#include "coding/utf16.hpp"
#include "filter/utf16_ends.hpp"
#include "fuzz_support.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using kodrix::byte_order;
using kodrix::vector_level;

// What `code` makes of `input` given in blocks of `block` bytes: each call
// gets a block and whether it is the last, and returns its bytes.
template <typename Code>
std::string in_blocks(const std::string& input, std::size_t block, Code code)
{
    std::string output;
    std::size_t at = 0;
    do {
        const std::size_t size = std::min(block, input.size() - at);
        output += code(reinterpret_cast<const unsigned char*>(input.data()) + at, size, at + size == input.size());
        at += size;
    } while (at < input.size());
    return output;
}

std::string decoded(const std::string& bytes, byte_order order, std::size_t block, vector_level level)
{
    kodrix::utf16_decoder decoder;
    decoder.order = order;
    return in_blocks(bytes, block, [&](const unsigned char* data, std::size_t size, bool end) {
        std::string out(kodrix::utf8_capacity_of_utf16(size), '\0');
        out.resize(kodrix::decode_utf16(decoder, data, size, end, reinterpret_cast<unsigned char*>(out.data()), level));
        return out;
    });
}

std::string encoded(const std::string& text, byte_order order, std::size_t block, vector_level level)
{
    kodrix::utf16_encoder encoder;
    encoder.order = order;
    encoder.write_mark = false;
    return in_blocks(text, block, [&](const unsigned char* data, std::size_t size, bool end) {
        std::string out(kodrix::utf16_capacity_of_utf8(size, encoder.waiting_highs.size()), '\0');
        out.resize(kodrix::encode_utf16(encoder, data, size, end, reinterpret_cast<unsigned char*>(out.data()), level));
        return out;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) {
        return 0;
    }
    const byte_order order = data[0] % 2 == 0 ? byte_order::little_endian : byte_order::big_endian;
    const std::span<const vector_level> levels = kodrix::host_vector_levels();
    const vector_level level = levels[data[0] / 2 % levels.size()];
    const std::size_t block = 1 + data[1] % 64;
    const std::string input(reinterpret_cast<const char*>(data) + 3, size - 3);

    // Any bytes, written as UTF-16 and read back, are what they were; but
    // for a first character that reads back as a mark (U+FEFF, U+FFFE).
    const std::string units = encoded(input, order, input.size() + 1, vector_level::portable);
    FUZZ_CHECK(encoded(input, order, block, level) == units);
    const bool mark_first = input.rfind("\xEF\xBB\xBF", 0) == 0 || input.rfind("\xEF\xBF\xBE", 0) == 0;
    FUZZ_CHECK(mark_first || decoded(units, order, input.size() * 2 + 1, vector_level::portable) == input);

    // Any bytes read as UTF-16: cut anywhere, at any level, the same text.
    const std::string text = decoded(input, order, input.size() + 1, vector_level::portable);
    FUZZ_CHECK(decoded(input, order, block, level) == text);

    // The ends around the filter, read and written in small pieces.
    kodrix_test::chunked_source source{input};
    source.random_state = 0x9E3779B97F4A7C15ull ^ data[2];
    kodrix_test::string_sink sink;
    kodrix::utf16_reading reading{.inner = source.source(), .level = level};
    reading.decoder.order = order;
    FUZZ_CHECK(kodrix::filter_stream(kodrix::source_of(reading), sink.sink(), kodrix::identity_table,
                                     kodrix::filter_settings{}, level) == kodrix::filter_outcome::completed);
    FUZZ_CHECK(sink.text == text);

    // Converters that read at places decode and encode their own jobs as
    // the adapters do in turn, with the line rules, the marks and a last
    // odd byte.
    kodrix::recoding coded;
    coded.utf16_input = order;
    coded.utf16_output = data[2] % 2 == 0   ? order
                         : data[0] % 2 == 0 ? byte_order::big_endian
                                            : byte_order::little_endian;
    kodrix::filter_settings rules;
    rules.line_end = data[2] / 2 % 2 == 0 ? kodrix::line_ends::unix_style : kodrix::line_ends::dos_style;
    kodrix::utf16_stream in_turn;
    in_turn.carry_mark = coded.utf16_output == order;
    in_turn.wrapped_flow = kodrix::stream_flow(kodrix::block_flow::in_turn);
    kodrix_test::chunked_source whole{input};
    kodrix_test::string_sink adapted;
    FUZZ_CHECK(kodrix::filter_stream(whole.source(), adapted.sink(), coded, rules, vector_level::portable,
                                     kodrix::block_flow::in_turn, nullptr,
                                     &in_turn) == kodrix::filter_outcome::completed);
    kodrix::utf16_stream by_converters;
    by_converters.carry_mark = in_turn.carry_mark;
    kodrix_test::placed_source at_places{.text = input, .chunk = block};
    kodrix_test::placed_sink placed;
    FUZZ_CHECK(kodrix::filter_stream(at_places.source(), placed.sink(), coded, rules, level,
                                     {kodrix::block_flow::many_converters, 3, true, true}, nullptr,
                                     &by_converters) == kodrix::filter_outcome::completed);
    FUZZ_CHECK(placed.text == adapted.text);
    FUZZ_CHECK(by_converters.marked == in_turn.marked);
    return 0;
}
