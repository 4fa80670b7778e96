// The fixture of the end-to-end tests: a scratch directory and the built binary.
#pragma once

#include "support/run_binary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace kodrix_test {

struct EndToEnd : ::testing::Test {
    scratch_directory scratch;

    run_result run(const std::vector<std::string>& arguments, const run_options& options = {})
    {
        return run_kodrix(scratch.path, arguments, options);
    }
    std::string file(const std::string& name) { return read_file(scratch / name); }
    void make(const std::string& name, const std::string& bytes) { write_file(scratch / name, bytes); }
    bool exists(const std::string& name)
    {
        return std::filesystem::exists(std::filesystem::symlink_status(scratch / name));
    }

    // The names in the scratch directory (or a directory below it), sorted.
    std::vector<std::string> listing(const std::string& directory = ".")
    {
        return kodrix_test::listing(scratch / directory);
    }

    // A full device under a name of the test's own: a run that wrongly removes
    // or replaces its named output then harms only this link.
    std::string full_device()
    {
        if (!exists("full")) {
            std::filesystem::create_symlink("/dev/full", scratch / "full");
        }
        return "full";
    }
};

inline unsigned permissions_of(const std::filesystem::path& path)
{
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

}  // namespace kodrix_test
