// The files a run of many names works on: the names given, and with -r every file below a directory.
#pragma once

#include "main/reports.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kodrix {

struct walked_name {
    std::string name;
    bool walked = false;               // found below a directory, not given
    std::optional<file_report> known;  // skipped, or failed already: there is nothing to do
};

// The names in command-line order, each directory (with `recursive`)
// replaced by what is below it: names in byte order, depth first. Names
// given are followed (a link to a directory is entered, and so is a version
// control directory given by name); below them links, devices, FIFOs,
// sockets and version control directories are skipped. A file met a second
// time (the same device and inode, by any name) is skipped as the same file.
std::vector<walked_name> walk_names(const std::vector<std::string>& names, bool recursive);

}  // namespace kodrix
