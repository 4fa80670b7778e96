// The files a run of many names works on: the names given, and with -r every file below a directory.
#pragma once

#include "base/system.hpp"
#include "main/directory_handles.hpp"
#include "main/reports.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kodrix {

// One name of the walk, kept small: hundreds of thousands of them are held
// at once (a deque packs seven to a block).
struct walked_name {
    // A walked file's entry in its directory, or a name as given.
    std::string text;
    // Where the file is opened and replaced. A walked file is opened without
    // following a link and must be the file the walk saw (its device and
    // inode).
    const walked_directory* directory = nullptr;
    std::unique_ptr<file_report> known;  // skipped, or failed already: there is nothing to do
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t size = 0;  // as the walk saw it (at most 4 GiB less a byte): a bound, never checked
    bool exists = false;
    bool walked = false;  // found below a directory, not given
};

// The name a file is shown by: a walked file's below its directory's.
std::string shown_name_of(const walked_name& name);
// Its entry in its directory.
std::string entry_of_walked(const walked_name& name);
// What the walk saw of it.
file_seen seen_of_walked(const walked_name& name);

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
