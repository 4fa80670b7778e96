// The files a run of many names works on: the names given, and with -r every file below a directory.
#include "main/file_walk.hpp"

#include "base/system.hpp"
#include "names/file_names.hpp"

#include <array>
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
    std::vector<walked_name> names;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;  // device and inode of each file taken
};

walked_name skipped(const std::string& name, std::string_view reason)
{
    file_report report;
    add_skip(report, name, reason);
    return {name, true, std::move(report)};
}

// A file is taken once: a second name for it (a hard link, the same name
// twice, a '*' that matched it again) is skipped.
void take_file(walk& w, const std::string& name, bool walked, const file_identity& itself)
{
    if (itself.exists && !w.seen.insert({itself.device, itself.inode}).second) {
        w.names.push_back(skipped(name, "same file"));
        w.names.back().walked = walked;
        return;
    }
    w.names.push_back({name, walked, std::nullopt});
}

void walk_directory(walk& w, const std::string& directory)
{
    const directory_listing listing = list_directory(directory);
    if (!listing.listed) {
        file_report report;
        add_failure(report, failure::cannot_open_input, directory, {listing.error});
        w.names.push_back({directory, true, std::move(report)});
    }
    for (const std::string& entry : listing.names) {
        const std::string name = joined(directory, entry);
        const file_identity itself = identify_name_itself(name);
        if (itself.symbolic_link) {
            w.names.push_back(skipped(name, "symbolic link"));
        } else if (itself.directory) {
            if (is_version_control(entry)) {
                w.names.push_back(skipped(name, "version control"));
            } else {
                walk_directory(w, name);
            }
        } else if (itself.regular) {
            take_file(w, name, true, itself);
        } else if (itself.exists) {
            w.names.push_back(skipped(name, "not a regular file"));
        } else {
            // Gone since the listing: tried as a file, it is reported as one.
            w.names.push_back({name, true, std::nullopt});
        }
    }
}

}  // namespace

std::vector<walked_name> walk_names(const std::vector<std::string>& names, bool recursive)
{
    walk w;
    for (const std::string& name : names) {
        if (recursive && identify_name(name).directory) {
            walk_directory(w, name);
        } else {
            take_file(w, name, false, identify_name_itself(name));
        }
    }
    return w.names;
}

}  // namespace kodrix
