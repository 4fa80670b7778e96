// Files of the tests: a scratch directory, whole files written and read.
#include "support/files.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace kodrix_test {

// Gives tests a private directory and binary-exact file helpers that throw when a file cannot be
// opened or written. The directory lives as long as its scratch_directory object, whose destructor
// deletes the whole tree.
scratch_directory::scratch_directory()
{
    // A new name each time, made by create_directory alone, as mkdtemp makes it.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto name = "kodrix-test-" + std::to_string(random()) + std::to_string(random());
        const std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
        // False means the directory already exists, so the next attempt draws another name. The
        // path is set only for a directory made here, because the destructor removes whatever it
        // names.
        if (std::filesystem::create_directory(candidate)) {
            path = candidate;
            return;
        }
    }
    throw std::runtime_error("no scratch directory could be made");
}

scratch_directory::~scratch_directory()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

void create_file_whole(const std::filesystem::path& file, const std::string& bytes)
{
    // Staying in the same directory keeps the rename within one filesystem: a.txt is written as
    // a.txt.part first.
    std::filesystem::path beside = file;
    beside += ".part";
    write_file(beside, bytes);
    std::filesystem::rename(beside, file);
}

std::string read_file(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        throw std::runtime_error("cannot read " + file.string());
    }
    // Stream buffer iterators keep whitespace; an empty file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::vector<std::string> listing(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so comparisons need the sort.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kodrix_test
