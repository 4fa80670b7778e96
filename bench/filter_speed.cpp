// The byte filter alone, in memory: input blocks from a buffer, output to a
// sink that only counts. Shows the filter's own cost per byte, without I/O.
// A second line shows the line rules alone on blocks already in the cache,
// without the copy of each block from the buffer and without the recoding.
//   filter_speed FILE [options...]   e.g. filter_speed in.txt -WD -d -t4, or -WU (no table files)
#include "base/system.hpp"
#include "base/vector_level.hpp"
#include "coding/coding_steps.hpp"
#include "filter/filter_stream.hpp"
#include "filter/line_filter.hpp"
#include "filter/output_buffer.hpp"
#include "filter/utf16_ends.hpp"
#include "main/arguments.hpp"
#include "support/byte_streams.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

bool count_bytes(void* context, const unsigned char*, std::size_t size)
{
    *static_cast<std::size_t*>(context) += size;
    return true;
}

// The line rules over the first blocks of the text, again and again, so
// that they are read from the cache; the best of five passes.
double line_rules_alone(const std::string& text, const kodrix::filter_settings& settings, kodrix::vector_level level)
{
    constexpr std::size_t block = kodrix::filter_block_size;
    constexpr std::size_t sample = 8 * block;
    constexpr int repeats = 64;
    const std::size_t size = std::min(text.size(), sample);
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::vector<unsigned char> buffer(block);
    std::size_t written = 0;
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int repeat = 0; repeat < repeats; ++repeat) {
            kodrix::filter_state state;
            kodrix::output_buffer out{{&written, count_bytes}, buffer.data(), buffer.size()};
            for (std::size_t at = 0; at < size; at += block) {
                kodrix::filter_block(state, settings, data + at, std::min(block, size - at), out, level);
            }
            kodrix::finish_output(out);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return size == 0 ? 0 : best * 1e9 / static_cast<double>(size * repeats);
}

// The characters of the input as the run reads them: UTF-16 units, UTF-8
// sequences, or bytes. Speeds compare per character across codings.
std::size_t characters_in(const std::string& text, const kodrix::recoding& recoding)
{
    if (recoding.utf16_input) {
        return text.size() / 2;
    }
    // UTF-8 read: by an input stage, or on its way to UTF-16.
    if (recoding.input_stage || recoding.utf16_output) {
        return static_cast<std::size_t>(std::count_if(
            text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    }
    return text.size();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: filter_speed FILE [options...]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t size = text.size();
    const std::vector<std::string_view> words(argv + 2, argv + argc);
    const kodrix::scanned_arguments scanned = kodrix::scan_arguments(words);
    // The coding steps as the run applies them; table files and a found
    // coding have no part in what is timed here.
    std::vector<kodrix::coding_step> pairs;
    std::copy_if(scanned.settings.coding_steps.begin(), scanned.settings.coding_steps.end(), std::back_inserter(pairs),
                 [](const kodrix::coding_step& step) { return step.what == kodrix::coding_step::kind::pair; });
    const kodrix::recoding recoding = kodrix::build_recoding(pairs, {}, std::nullopt);
    const kodrix::filter_settings& filter = scanned.settings.filter;
    const kodrix::vector_level level =
        kodrix::vector_level_for(kodrix::environment_value(kodrix::vector_level_variable));

    double best = 1e9;
    std::size_t written = 0;
    const std::size_t characters = characters_in(text, recoding);
    kodrix_test::chunked_source source{std::move(text)};
    for (int round = 0; round < 5; ++round) {
        source.position = 0;
        written = 0;
        // UTF-16 at the ends as a run puts it there: around the source and the sink.
        kodrix::utf16_reading reading{.inner = source.source(), .level = level};
        kodrix::utf16_writing writing{.inner = {&written, count_bytes}, .level = level};
        kodrix::byte_source from = source.source();
        kodrix::byte_sink to = {&written, count_bytes};
        if (recoding.utf16_input) {
            reading.decoder.order = *recoding.utf16_input;
            from = kodrix::source_of(reading);
        }
        if (recoding.utf16_output) {
            writing.encoder.order = *recoding.utf16_output;
            to = kodrix::sink_of(writing);
        }
        const auto start = std::chrono::steady_clock::now();
        kodrix::filter_stream(from, to, recoding, filter, level);
        if (recoding.utf16_output) {
            kodrix::finish_utf16_writing(writing);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%zu bytes in, %zu out: best %.1f ms, %.2f ns/byte, %.2f ns/character (vector level %s)\n", size,
                written, best * 1000, best * 1e9 / static_cast<double>(size),
                best * 1e9 / static_cast<double>(characters), std::string(kodrix::name_of(level)).c_str());
    if (kodrix::filter_changes_bytes(filter)) {
        std::printf("line rules alone, from the cache: %.3f ns/byte\n", line_rules_alone(source.text, filter, level));
    }
    return 0;
}
