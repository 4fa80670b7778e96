// The argument scan for random argument vectors (words separated by NUL).
// Table files named by -$ are kept to a scratch directory of known files.
#include "fuzz_support.hpp"
#include "main/arguments.hpp"
#include "names/file_names.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

char scratch_directory[] = "/tmp/kodrix-fuzz-arguments-XXXXXX";

void remove_scratch_directory()
{
    for (const char* name : {"a", "b.tab", "empty"}) {
        std::remove((std::string(scratch_directory) + "/" + name).c_str());
    }
    ::rmdir(scratch_directory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (::mkdtemp(scratch_directory) == nullptr || ::chdir(scratch_directory) != 0) {
        std::abort();
    }
    std::atexit(remove_scratch_directory);
    for (const char* name : {"a", "b.tab", "empty"}) {
        std::FILE* file = std::fopen(name, "wb");
        for (int i = 0; name[0] != 'e' && i < (name[0] == 'a' ? 300 : 7); ++i) {
            std::fputc(i * 37 + 11, file);
        }
        std::fclose(file);
    }
    return 0;
}

namespace {

// A -$ value names one of the scratch files or a missing one, never a path.
std::string confined(std::string word)
{
    if (word.rfind("-$", 0) == 0) {
        for (std::size_t i = 2; i < word.size(); ++i) {
            const char c = word[i];
            const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
            if (!plain) {
                word[i] = 'x';
            }
        }
    }
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(confined(word));
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(confined(word));
    const std::vector<std::string_view> views(words.begin(), words.end());

    kodrix::run_settings settings;
    kodrix::byte_table table;
    kodrix::fill_identity(table);
    try {
        kodrix::scan_arguments(views, settings, table);
        if (settings.input_name && settings.output_name) {
            kodrix::resolve_file_names(*settings.input_name, *settings.output_name, kodrix::name_rules{});
        }
    } catch (const kodrix_fuzz::fatal_exit&) {
    }
    FUZZ_CHECK(table[0] == 0);
    FUZZ_CHECK(settings.eol_mode >= 0 && settings.eol_mode <= 2);
    FUZZ_CHECK(settings.tab_mode >= 0 && settings.tab_mode <= 2);
    return 0;
}
