// The directories a run works in, held open by descriptor and opened again part by part, never followed below a name
// given.
#include "main/directory_handles.hpp"

#include <algorithm>
#include <cerrno>

namespace kodrix {

namespace {

directory_handle handle_of_descriptor(int descriptor)
{
    return directory_handle(new held_directory{descriptor}, [](const held_directory* held) {
        close_descriptor(held->descriptor);
        delete held;
    });
}

// Under the lock: the handle held for the directory, or none.
directory_handle held_for(directory_cache& cache, const walked_directory* directory)
{
    for (auto& [held, handle] : cache.recent) {
        if (held == directory) {
            return handle;
        }
    }
    return nullptr;
}

void remember(directory_cache& cache, const walked_directory* directory, const directory_handle& handle)
{
    cache.recent.emplace_back(directory, handle);
    if (cache.recent.size() > cache.capacity) {
        cache.recent.erase(cache.recent.begin());  // closed once no one else holds it
    }
}

// Under the lock: lets go of the directories no one else holds, so that
// their descriptors are free again.
bool forget_unused(directory_cache& cache)
{
    const auto unused = [](const auto& held) { return held.second.use_count() == 1; };
    const auto before = cache.recent.size();
    cache.recent.erase(std::remove_if(cache.recent.begin(), cache.recent.end(), unused), cache.recent.end());
    return cache.recent.size() < before;
}

// Opens one part below the one held (or by its name, without), letting go
// of the directories held for later where the process has no descriptor
// left for it.
int open_part(directory_cache& cache, const directory_handle& above, const walked_directory& part)
{
    for (;;) {
        const int descriptor = above ? open_directory_below(above->descriptor, part.entry) : open_directory(part.entry);
        if (descriptor != -1 || !open_may_work_later(last_system_error()) || !forget_unused(cache)) {
            return descriptor;
        }
    }
}

// A walked part that is gone, or is a link or no directory now, was changed
// since the walk; any other refusal is the system's own.
bool refusal_means_changed(int error)
{
    return error == ENOENT || error == ELOOP || error == ENOTDIR;
}

}  // namespace

std::size_t directory_cache_capacity(std::size_t limit)
{
    return std::clamp<std::size_t>(limit > 8 ? (limit - 8) / 4 : 1, 1, 8);
}

opened_directory hold_directory(directory_cache& cache, const walked_directory* directory)
{
    const std::lock_guard<std::mutex> held(cache.lock);
    // The parts from the directory up to the nearest held one.
    std::vector<const walked_directory*> parts;
    directory_handle start;
    for (const walked_directory* part = directory; part != nullptr; part = part->parent) {
        start = held_for(cache, part);
        if (start) {
            break;
        }
        parts.push_back(part);
    }
    opened_directory opened;
    opened.handle = start;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        const walked_directory& step = **part;
        const int descriptor = open_part(cache, opened.handle, step);
        if (descriptor == -1) {
            opened.error = last_system_error();
            opened.changed = step.checked && refusal_means_changed(opened.error);
            opened.handle.reset();
            return opened;
        }
        const directory_handle next = handle_of_descriptor(descriptor);
        if (step.checked) {
            const file_identity seen = identify_descriptor(descriptor);
            if (!seen.directory || seen.device != step.device || seen.inode != step.inode) {
                opened.changed = true;
                opened.handle.reset();
                return opened;
            }
        }
        remember(cache, *part, next);
        opened.handle = next;
    }
    return opened;
}

}  // namespace kodrix
