// The steps of making a private file and of giving it its name that both builds share.
#include "base/build.hpp"
#include "base/private_file.hpp"
#include "base/system.hpp"

namespace kodrix {

// Makes a private file and later publishes it under its final name. Creation takes a slot first
// and gives it back if no file can be made. Publishing names the file, closes it, asks whether it
// is still wanted and only then renames it, so a failed close never replaces the target.
bool create_private_file(int directory, const std::string& directory_name, private_file& file)
{
    file = private_file{};
    file.directory = directory;
    file.directory_name = directory_name;
    file.slot = take_slot();
    if (file.slot < 0) {
        return false;
    }
    if (make_private_file(file)) {
        return true;
    }
    file.error = last_system_error();
    give_back_slot(file);
    return false;
}

publish_outcome publish_private_file(private_file& file, const std::string& target,
                                     const std::function<bool()>& still_wanted)
{
    if (!name_private_file(file)) {
        // Saved first, since discarding makes calls that may change the system error.
        const int error = last_system_error();
        discard_private_file(file);
        file.error = error;
        return publish_outcome::rename_failed;
    }
    const bool closed = close_descriptor(file.descriptor);
    // Marks the descriptor as gone, so discarding doesn't close it again.
    file.descriptor = -1;
    if (!closed) {
        const int error = last_system_error();
        discard_private_file(file);
        file.error = error;
        return publish_outcome::close_failed;
    }
    if (still_wanted && !still_wanted()) {
        discard_private_file(file);
        return publish_outcome::not_wanted;
    }
    const bool renamed = rename_private_file(file, target);
    give_back_slot(file);
    return renamed ? publish_outcome::done : publish_outcome::rename_failed;
}

}  // namespace kodrix
