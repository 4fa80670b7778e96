// Files of the tests: a scratch directory, whole files written and read.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kodrix_test {

// A fresh directory under the system's temporary directory, removed at the end.
struct scratch_directory {
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    std::filesystem::path path;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

void write_file(const std::filesystem::path& file, const std::string& bytes);

// Writes the file beside its name, then renames it in: whoever opens the
// name meanwhile finds the whole file or none, never a part of it.
void create_file_whole(const std::filesystem::path& file, const std::string& bytes);
std::string read_file(const std::filesystem::path& file);

// The names in a directory, sorted.
std::vector<std::string> listing(const std::filesystem::path& directory);

}  // namespace kodrix_test
