// The byte filter alone, in memory: input blocks from a buffer, output to a
// sink that only counts. Shows the filter's own cost per byte, without I/O.
//   filter_speed FILE [options...]   e.g. filter_speed in.txt -WD -d -t4
#include "main/arguments.hpp"
#include "recode/byte_filter.hpp"
#include "recode/recode_bytes.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct memory_source {
    const std::string* text;
    std::size_t position = 0;

    static std::int64_t read(void* context, unsigned char* data, std::size_t capacity)
    {
        auto& self = *static_cast<memory_source*>(context);
        const std::size_t size = std::min(capacity, self.text->size() - self.position);
        std::copy_n(self.text->data() + self.position, size, data);
        self.position += size;
        return static_cast<std::int64_t>(size);
    }
};

bool count_bytes(void* context, const unsigned char*, std::size_t size)
{
    *static_cast<std::size_t*>(context) += size;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: filter_speed FILE [options...]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::vector<std::string_view> words(argv + 2, argv + argc);
    kodrix::run_settings settings;
    kodrix::byte_table table;
    kodrix::fill_identity(table);
    kodrix::scan_arguments(words, settings, table);
    const kodrix::filter_settings filter{settings.eol_mode, settings.tab_mode, settings.tab_width};

    double best = 1e9;
    std::size_t written = 0;
    for (int round = 0; round < 5; ++round) {
        memory_source source{&text};
        written = 0;
        const auto start = std::chrono::steady_clock::now();
        kodrix::filter_stream({&source, memory_source::read}, {&written, count_bytes}, table, filter);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%zu bytes in, %zu out: best %.1f ms, %.2f ns/byte (vector recoding: %s)\n", text.size(), written,
                best * 1000, best * 1e9 / static_cast<double>(text.size()),
                kodrix::recode_bytes_is_vectorised() ? "yes" : "no");
    return 0;
}
