// The directories a run works in, held open by descriptor and opened again part by part, never followed below a name
// given.
#pragma once

#include "base/system.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kodrix {

// A directory as the walk saw it: below its parent by its name there, or,
// without a parent, by its name as given (followed, as names given are).
// The walk keeps every one for the whole run, however deep the tree.
struct walked_directory {
    const walked_directory* parent = nullptr;
    std::string entry;  // its name in the parent, or as given
    std::string shown;  // the names of what is in it start with this, e.g. "tree/sub"
    // Whether it must be the directory the walk saw (its device and inode):
    // one walked, or one given with -r; not the directory of a file given.
    bool checked = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Which file the walk saw by a name: its device and inode, where it was there.
struct file_seen {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;  // what the walk saw: a bound on the work ahead, never checked
};

inline file_seen seen_of(const file_identity& identity)
{
    return {identity.exists, identity.device, identity.inode, identity.size};
}

// Whether an opened file is the one the walk saw.
inline bool is_file_seen(const file_identity& opened, const file_seen& seen)
{
    return seen.exists && opened.exists && opened.device == seen.device && opened.inode == seen.inode;
}

// An open directory, shared by everyone working in it; closed with the last.
struct held_directory {
    int descriptor = -1;
};
using directory_handle = std::shared_ptr<const held_directory>;

// The directories opened lately, so that the next file in one of them, or
// below one, needs no open or few: at most `capacity` are held for it,
// whatever the depth of the tree.
struct directory_cache {
    std::mutex lock;
    std::vector<std::pair<const walked_directory*, directory_handle>> recent;  // the latest last
    std::size_t capacity = 8;
};

// How many directories a cache holds for a process that may open `limit`
// descriptors: a few where it may open many, one where it may open few,
// since each file converted needs its directory, its input and its private
// file at once beside the standard streams.
std::size_t directory_cache_capacity(std::size_t limit);

struct opened_directory {
    directory_handle handle;  // none where it could not be opened
    int error = 0;            // why not, where the system said
    bool changed = false;     // a part is no longer the directory the walk saw (or a link now)
};

// Opens the directory from the nearest one held, a part at a time, each below
// its parent without following a link and checked where it is `checked`.
opened_directory hold_directory(directory_cache& cache, const walked_directory* directory);

}  // namespace kodrix
