// The files a run of many names works on: the names given, and with -r every file below a directory.
#pragma once

#include "base/system.hpp"
#include "main/directory_handles.hpp"
#include "main/reports.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kodrix {

struct walked_name {
    std::string name;
    bool walked = false;                 // found below a directory, not given
    std::unique_ptr<file_report> known;  // skipped, or failed already: there is nothing to do
    // Where the file is opened and replaced: its name in its directory. A
    // walked file is opened without following a link and must be the file
    // the walk saw (`seen`'s device and inode).
    const walked_directory* directory = nullptr;
    std::string entry;
    file_seen seen;
};

// What a walk found: the names in their order, and every directory they
// stand in (kept at the same place for as long as the walk lives).
// (A deque: a walk of hundreds of thousands of names never holds them
// twice over while it grows.)
struct walked_names {
    std::deque<walked_name> names;
    std::deque<walked_directory> directories;
};

// The names in command-line order, each directory (with `recursive`)
// replaced by what is below it: names in byte order, depth first. Names
// given are followed (a link to a directory is entered, and so is a version
// control directory given by name); below them links, devices, FIFOs,
// sockets and version control directories are skipped. A file met a second
// time (the same device and inode, by any name) is skipped as the same file.
// Every directory below a name given is listed by a descriptor opened below
// its parent's, never by a path.
// A tree of any depth is walked without a path (nor a descriptor) for each
// level.
walked_names walk_names(const std::vector<std::string>& names, bool recursive, directory_cache& cache);

}  // namespace kodrix
