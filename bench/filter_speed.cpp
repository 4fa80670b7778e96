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
    kodrix_test::chunked_source source{std::move(text)};
    for (int round = 0; round < 5; ++round) {
        source.position = 0;
        written = 0;
        const auto start = std::chrono::steady_clock::now();
        kodrix::filter_stream(source.source(), {&written, count_bytes}, recoding, filter, level);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%zu bytes in, %zu out: best %.1f ms, %.2f ns/byte (vector level %s)\n", size, written, best * 1000,
                best * 1e9 / static_cast<double>(size), std::string(kodrix::name_of(level)).c_str());
    if (kodrix::filter_changes_bytes(filter)) {
        std::printf("line rules alone, from the cache: %.3f ns/byte\n", line_rules_alone(source.text, filter, level));
    }
    return 0;
}
