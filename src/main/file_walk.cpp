// The files a run of many names works on: the names given, and with -r every file below a directory.
#include "main/file_walk.hpp"

#include "base/private_file.hpp"
#include "base/system.hpp"
#include "names/file_names.hpp"

#include <array>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace kodrix {

namespace {

// Their files are the history of the tree, not text to convert.
constexpr std::array<std::string_view, 4> version_control_directories = {".git", ".hg", ".svn", "CVS"};

bool is_version_control(std::string_view entry)
{
    for (std::string_view name : version_control_directories) {
        if (entry == name) {
            return true;
        }
    }
    return false;
}

// A name below a named directory, written with the system's own separator.
std::string joined(const std::string& directory, const std::string& entry)
{
    if (!directory.empty() && (directory.back() == '/' || directory.back() == native_separator)) {
        return directory + entry;
    }
    return directory + native_separator + entry;
}

struct walk {
    walked_names found;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;  // device and inode of each file taken
    directory_cache* cache = nullptr;
    // The directories of the names given, one for each, shared by the names in it.
    std::map<std::string, const walked_directory*> given_directories;
};

walked_name skipped(const std::string& name, std::string_view reason)
{
    file_report report;
    add_skip(report, name, reason);
    walked_name skip;
    skip.name = name;
    skip.walked = true;
    skip.known = std::make_unique<file_report>(std::move(report));
    return skip;
}

walked_name failed(const std::string& name, int error)
{
    file_report report;
    add_failure(report, failure::cannot_open_input, name, {error});
    walked_name failure;
    failure.name = name;
    failure.walked = true;
    failure.known = std::make_unique<file_report>(std::move(report));
    return failure;
}

// A file is taken once: a second name for it (a hard link, the same name
// twice, a '*' that matched it again) is skipped.
void take_file(walk& w, walked_name file)
{
    if (!name_comes_back(file.entry)) {
        const bool walked = file.walked;
        w.found.names.push_back(skipped(file.name, "a name that cannot be written back as it is"));
        w.found.names.back().walked = walked;
        w.found.names.back().known->failed = true;
        return;
    }
    if (file.seen.exists && !w.seen.insert({file.seen.device, file.seen.inode}).second) {
        const bool walked = file.walked;
        w.found.names.push_back(skipped(file.name, "same file"));
        w.found.names.back().walked = walked;
        return;
    }
    w.found.names.push_back(std::move(file));
}

const walked_directory* directory_of_given(walk& w, const std::string& name)
{
    const std::string directory = directory_of(name);
    const walked_directory*& known = w.given_directories[directory];
    if (known == nullptr) {
        walked_directory& made = w.found.directories.emplace_back();
        made.entry = directory;
        made.shown = directory;
        known = &made;
    }
    return known;
}

// What the walk keeps of an entry until it takes it: a directory of
// hundreds of thousands of files is held whole, to be taken in byte order.
struct entry_kind {
    bool exists = false;
    bool regular = false;
    bool directory = false;
    bool symbolic_link = false;
    file_seen seen;
};

entry_kind kind_of(const file_identity& identity)
{
    return {identity.exists, identity.regular, identity.directory, identity.symbolic_link, seen_of(identity)};
}

struct entry_seen {
    std::string entry;
    entry_kind itself;
};

// A directory being walked, and how far: the walk goes down one level at a
// time with a record of its own, never a call, so that no depth of tree can
// use up the stack.
struct walk_level {
    const walked_directory* directory = nullptr;
    std::vector<entry_seen> entries;
    std::size_t next = 0;
};

// What is in the directory, each entry as it is (a link not followed); the
// directory is held only for this, not while the walk goes below it.
std::optional<walk_level> level_of(walk& w, const walked_directory* directory)
{
    const opened_directory held = hold_directory(*w.cache, directory);
    if (!held.handle) {
        if (held.changed) {
            w.found.names.push_back(skipped(directory->shown, "changed during the walk"));
            w.found.names.back().known->failed = true;
        } else {
            w.found.names.push_back(failed(directory->shown, held.error));
        }
        return std::nullopt;
    }
    directory_listing listing = list_open_directory(held.handle->descriptor);
    if (!listing.listed) {
        w.found.names.push_back(failed(directory->shown, listing.error));
    }
    walk_level level;
    level.directory = directory;
    level.entries.reserve(listing.names.size());
    for (std::string& entry : listing.names) {
        const entry_kind kind = kind_of(identify_in_directory(held.handle->descriptor, entry, false));
        level.entries.push_back({std::move(entry), kind});
    }
    return level;
}

// One entry of the level; a directory below it to walk next, if it is one.
const walked_directory* take_entry(walk& w, const walked_directory* directory, const entry_seen& seen)
{
    const std::string name = joined(directory->shown, seen.entry);
    const entry_kind& itself = seen.itself;
    if (itself.symbolic_link) {
        w.found.names.push_back(skipped(name, "symbolic link"));
    } else if (itself.directory) {
        if (is_version_control(seen.entry)) {
            w.found.names.push_back(skipped(name, "version control"));
            return nullptr;
        }
        walked_directory& below = w.found.directories.emplace_back();
        below.parent = directory;
        below.entry = seen.entry;
        below.shown = name;
        below.checked = true;
        below.device = itself.seen.device;
        below.inode = itself.seen.inode;
        return &below;
    } else if (itself.regular || !itself.exists) {
        // One gone since the listing is tried as a file, and reported as one.
        walked_name file;
        file.name = name;
        file.walked = true;
        file.directory = directory;
        file.entry = seen.entry;
        file.seen = itself.seen;
        take_file(w, std::move(file));
    } else {
        w.found.names.push_back(skipped(name, "not a regular file"));
    }
    return nullptr;
}

void walk_tree(walk& w, const walked_directory* root)
{
    std::vector<walk_level> levels;
    if (std::optional<walk_level> first = level_of(w, root)) {
        levels.push_back(std::move(*first));
    }
    while (!levels.empty()) {
        walk_level& level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        const entry_seen& seen = level.entries[level.next++];
        if (const walked_directory* below = take_entry(w, level.directory, seen)) {
            if (std::optional<walk_level> next = level_of(w, below)) {
                levels.push_back(std::move(*next));
            }
        }
    }
}

}  // namespace

walked_names walk_names(const std::vector<std::string>& names, bool recursive, directory_cache& cache)
{
    walk w;
    w.cache = &cache;
    for (const std::string& name : names) {
        const file_identity followed = recursive ? identify_name(name) : file_identity{};
        if (recursive && followed.directory) {
            walked_directory& root = w.found.directories.emplace_back();
            root.entry = name;
            root.shown = name;
            root.checked = true;
            root.device = followed.device;
            root.inode = followed.inode;
            walk_tree(w, &root);
        } else {
            walked_name file;
            file.name = name;
            file.directory = directory_of_given(w, name);
            file.entry = entry_of(name);
            file.seen = seen_of(identify_name_itself(name));
            take_file(w, std::move(file));
        }
    }
    return std::move(w.found);
}

}  // namespace kodrix
