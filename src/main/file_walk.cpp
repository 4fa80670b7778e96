// The files a run of many names works on: the names given, and with -r every file below a directory.
#include "main/file_walk.hpp"

#include "base/private_file.hpp"
#include "base/system.hpp"
#include "names/file_names.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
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

// The files taken, by device and inode: a table open-addressed, at most
// four fifths full, that holds a file in 16 to 40 bytes (a tree's node
// takes 64).
struct taken_files {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> slots;  // {0, 0}: free
    std::size_t count = 0;
    bool holds_zero = false;  // no file has both, but nothing forbids it
};

std::size_t slot_of(std::uint64_t device, std::uint64_t inode, std::size_t slots)
{
    std::uint64_t mixed = inode ^ (device * 0x9E3779B97F4A7C15U);
    mixed = (mixed ^ (mixed >> 31U)) * 0xBF58476D1CE4E5B9U;
    mixed ^= mixed >> 29U;
    return static_cast<std::size_t>(mixed) & (slots - 1);
}

void put_in_slot(std::vector<std::pair<std::uint64_t, std::uint64_t>>& slots,
                 std::pair<std::uint64_t, std::uint64_t> file)
{
    std::size_t at = slot_of(file.first, file.second, slots.size());
    while (slots[at] != std::pair<std::uint64_t, std::uint64_t>{}) {
        at = (at + 1) & (slots.size() - 1);
    }
    slots[at] = file;
}

bool is_taken(const taken_files& taken, std::pair<std::uint64_t, std::uint64_t> file)
{
    if (taken.slots.empty()) {
        return false;
    }
    std::size_t at = slot_of(file.first, file.second, taken.slots.size());
    while (taken.slots[at] != std::pair<std::uint64_t, std::uint64_t>{}) {
        if (taken.slots[at] == file) {
            return true;
        }
        at = (at + 1) & (taken.slots.size() - 1);
    }
    return false;
}

// Whether the file is taken for the first time (and now it is).
bool take_once(taken_files& taken, std::uint64_t device, std::uint64_t inode)
{
    const std::pair<std::uint64_t, std::uint64_t> file{device, inode};
    if (file == std::pair<std::uint64_t, std::uint64_t>{}) {
        return !std::exchange(taken.holds_zero, true);
    }
    if (is_taken(taken, file)) {
        return false;
    }
    if ((taken.count + 1) * 5 > taken.slots.size() * 4) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> grown(std::max<std::size_t>(taken.slots.size() * 2, 64));
        for (const std::pair<std::uint64_t, std::uint64_t>& held : taken.slots) {
            if (held != std::pair<std::uint64_t, std::uint64_t>{}) {
                put_in_slot(grown, held);
            }
        }
        taken.slots = std::move(grown);
    }
    put_in_slot(taken.slots, file);
    ++taken.count;
    return true;
}

struct walk {
    walked_names found;
    taken_files taken;
    directory_cache* cache = nullptr;
    // The directories of the names given, one for each, shared by the names in it.
    std::map<std::string, const walked_directory*> given_directories;
};

walked_name skipped(const std::string& name, std::string_view reason)
{
    file_report report;
    add_skip(report, name, reason);
    walked_name skip;
    skip.text = name;
    skip.walked = true;
    skip.known = std::make_unique<file_report>(std::move(report));
    return skip;
}

walked_name failed(const std::string& name, int error)
{
    file_report report;
    add_failure(report, failure::cannot_open_input, name, {error});
    walked_name failure;
    failure.text = name;
    failure.walked = true;
    failure.known = std::make_unique<file_report>(std::move(report));
    return failure;
}

// A file is taken once: a second name for it (a hard link, the same name
// twice, a '*' that matched it again) is skipped.
void take_file(walk& w, walked_name file)
{
    if (!name_comes_back(entry_of_walked(file))) {
        const bool walked = file.walked;
        w.found.names.push_back(skipped(shown_name_of(file), "a name that cannot be written back as it is"));
        w.found.names.back().walked = walked;
        w.found.names.back().known->failed = true;
        return;
    }
    if (file.exists && !take_once(w.taken, file.device, file.inode)) {
        const bool walked = file.walked;
        w.found.names.push_back(skipped(shown_name_of(file), "same file"));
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

// What the walk keeps of an entry until it takes it, when a directory
// stands before it in the listing.
struct entry_kind {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t size = 0;
    bool exists = false;
    bool regular = false;
    bool directory = false;
    bool symbolic_link = false;
};

std::uint32_t size_bound(std::uint64_t size)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
}

entry_kind kind_of(const file_identity& identity)
{
    return {identity.device,  identity.inode,     size_bound(identity.size), identity.exists,
            identity.regular, identity.directory, identity.symbolic_link};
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
    std::vector<entry_seen> entries;  // from its first directory on
    std::size_t next = 0;
};

const walked_directory* take_entry(walk& w, const walked_directory* directory, entry_seen&& seen);

// What is in the directory, each entry as it is (a link not followed); the
// directory is held only for this, not while the walk goes below it. The
// entries before its first directory are taken at once: a directory of
// hundreds of thousands of files costs no more than their names.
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
    for (std::size_t i = 0; i < listing.names.size(); ++i) {
        std::string& entry = listing.names[i];
        const entry_kind kind = kind_of(identify_in_directory(held.handle->descriptor, entry, false));
        entry_seen seen{std::move(entry), kind};
        if (level.entries.empty() && !seen.itself.directory) {
            take_entry(w, directory, std::move(seen));  // not a directory: nothing to walk below
            continue;
        }
        if (level.entries.empty()) {
            level.entries.reserve(listing.names.size() - i);
        }
        level.entries.push_back(std::move(seen));
    }
    return level;
}

// One entry of the level; a directory below it to walk next, if it is one.
const walked_directory* take_entry(walk& w, const walked_directory* directory, entry_seen&& seen)
{
    // A file's shown name is made when it is worked on; the rest show theirs now.
    const auto name = [&] { return joined(directory->shown, seen.entry); };
    const entry_kind& itself = seen.itself;
    if (itself.symbolic_link) {
        w.found.names.push_back(skipped(name(), "symbolic link"));
    } else if (itself.directory) {
        if (is_version_control(seen.entry)) {
            w.found.names.push_back(skipped(name(), "version control"));
            return nullptr;
        }
        walked_directory& below = w.found.directories.emplace_back();
        below.parent = directory;
        below.entry = seen.entry;
        below.shown = name();
        below.checked = true;
        below.device = itself.device;
        below.inode = itself.inode;
        return &below;
    } else if (itself.regular || !itself.exists) {
        // One gone since the listing is tried as a file, and reported as one.
        walked_name file;
        file.text = std::move(seen.entry);
        file.directory = directory;
        file.device = itself.device;
        file.inode = itself.inode;
        file.size = itself.size;
        file.exists = itself.exists;
        file.walked = true;
        take_file(w, std::move(file));
    } else {
        w.found.names.push_back(skipped(name(), "not a regular file"));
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
        entry_seen& seen = level.entries[level.next++];
        if (const walked_directory* below = take_entry(w, level.directory, std::move(seen))) {
            if (std::optional<walk_level> next = level_of(w, below)) {
                levels.push_back(std::move(*next));
            }
        }
    }
}

}  // namespace

std::string shown_name_of(const walked_name& name)
{
    return name.walked && name.directory != nullptr ? joined(name.directory->shown, name.text) : name.text;
}

std::string entry_of_walked(const walked_name& name)
{
    return name.walked ? name.text : entry_of(name.text);
}

file_seen seen_of_walked(const walked_name& name)
{
    return {name.exists, name.device, name.inode, name.size};
}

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
            const file_identity itself = identify_name_itself(name);
            walked_name file;
            file.text = name;
            file.directory = directory_of_given(w, name);
            file.device = itself.device;
            file.inode = itself.inode;
            file.size = size_bound(itself.size);
            file.exists = itself.exists;
            take_file(w, std::move(file));
        }
    }
    return std::move(w.found);
}

}  // namespace kodrix
