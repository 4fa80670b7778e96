// A file only this run can see until it takes its final name in one rename.
#include "base/private_file.hpp"

#include "base/build.hpp"

#include "base/posix/system_calls.hpp"
#include "base/system.hpp"
#include "base/trimmed_output.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kodrix {

namespace {

constexpr mode_t private_mode = 0600;
constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The names a signal removes, one slot for each private file that may have
// one at a time. A slot is `busy` while its file is made or given up, and
// the handler waits for that to end, so that a file made by another thread
// in the same moment is never missed; once `ending` is set, no thread makes
// or renames a private file any more.
struct name_slot {
    std::atomic<const char*> name{nullptr};
    std::atomic<bool> taken{false};
    std::atomic<bool> busy{false};
};
std::array<name_slot, max_private_files> name_slots;
std::atomic<bool> ending{false};
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void remove_and_end(int signal_number)
{
    ending.store(true);
    for (name_slot& slot : name_slots) {
        while (slot.busy.load()) {
            // Another thread is making or renaming this file: a few system calls.
        }
        if (const char* name = slot.name.load()) {
            ::unlink(name);
        }
    }
    const output_to_cut output = stop_writes_for_signal();
    struct stat status {};
    // These calls are all safe in a signal handler.
    if (output.descriptor >= 0 && ::fstat(output.descriptor, &status) == 0) {
        const std::uint64_t whole = output.whole_end;
        const off_t end =
            whole < static_cast<std::uint64_t>(status.st_size) ? static_cast<off_t>(whole) : status.st_size;
        const off_t kept = static_cast<off_t>(output.kept_size);
        const int cut = ::ftruncate(output.descriptor, end > kept ? end : std::min(kept, status.st_size));
        (void)cut;  // where it fails, the space stays set aside, as under KILL
        if (output.shared && whole != UINT64_MAX) {
            (void)::lseek(output.descriptor, end, SEEK_SET);
        }
    }
    // The handler was installed to reset itself: this ends the process by the
    // same signal, as if kodrix had not caught it.
    ::raise(signal_number);
}

// Holds the interrupting signals in this thread while a name is made or
// given up, and marks the file's slot busy for a handler running in another
// thread, so that a signal never falls between the file system's change and
// the record of it. `allowed` is false once a signal is ending the process.
struct name_change {
    sigset_t previous{};
    name_slot& slot;
    bool allowed = false;
    explicit name_change(int slot_index) : slot(name_slots[static_cast<std::size_t>(slot_index)])
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : interrupting_signals) {
            sigaddset(&held, signal_number);
        }
        ::pthread_sigmask(SIG_BLOCK, &held, &previous);
        slot.busy.store(true);
        allowed = !ending.load();
    }
    ~name_change()
    {
        slot.busy.store(false);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    name_change(const name_change&) = delete;
    name_change& operator=(const name_change&) = delete;
};

std::string random_suffix()
{
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
        // No randomness: the process id and a counter still make names that
        // differ, and O_EXCL or linkat refuse one taken rather than reuse it.
        static std::uint64_t counter = 0;
        value = (static_cast<std::uint64_t>(::getpid()) << 32) | ++counter;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
    return hex;
}

std::string new_name()
{
    return ".kodrix-" + random_suffix() + ".tmp";
}

std::string path_in(const std::string& directory, const std::string& name)
{
    return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

void forget_name(private_file& file)
{
    name_slots[static_cast<std::size_t>(file.slot)].name.store(nullptr);
    file.name.clear();
    file.path.clear();
}

// An unnamed file is linked in at the end through /proc; without /proc the
// file gets a name from the start instead.
bool create_unnamed(private_file& file)
{
#ifdef O_TMPFILE
    // Linking it in goes through /proc; whether that is there is asked once.
    static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
    if (!linkable) {
        return false;
    }
    file.descriptor = active_system_calls().openat(file.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, private_mode);
    return file.descriptor >= 0;
#else
    (void)file;
    return false;
#endif
}

// Tries new names in the directory until `make` takes one (or fails for
// another reason than a name taken); the name is recorded for the signal
// handler in the same moment.
template <typename Make>
bool under_a_new_name(private_file& file, Make make)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const name_change change(file.slot);
        if (!change.allowed) {
            return false;
        }
        file.name = new_name();
        file.path = path_in(file.directory_name, file.name);
        if (make(file.name.c_str())) {
            change.slot.name.store(file.path.c_str());
            return true;
        }
        file.name.clear();
        file.path.clear();
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool create_named(private_file& file)
{
    return under_a_new_name(file, [&](const char* name) {
        file.descriptor = active_system_calls().openat(
            file.directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, private_mode);
        return file.descriptor >= 0;
    });
}

// Links the unnamed file into its directory under a new name.
bool link_into_directory(private_file& file)
{
    const std::string self = "/proc/self/fd/" + std::to_string(file.descriptor);
    return under_a_new_name(file, [&](const char* name) {
        return active_system_calls().linkat(AT_FDCWD, self.c_str(), file.directory, name, AT_SYMLINK_FOLLOW) == 0;
    });
}

}  // namespace

std::string directory_of(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : target.substr(0, slash);
}

std::string entry_of(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
}

// Where the search for a free slot begins: past the last one taken, so that
// thousands of files ahead do not make each new one walk over them all.
std::atomic<std::size_t> next_slot_hint{0};

// A free slot, taken for the file; -1 when all are taken. A slot seen taken
// is passed by a plain load: only a free one is claimed.
int take_slot()
{
    const std::size_t start = next_slot_hint.load(std::memory_order_relaxed);
    for (std::size_t step = 0; step < name_slots.size(); ++step) {
        const std::size_t i = (start + step) % name_slots.size();
        bool expected = false;
        if (!name_slots[i].taken.load(std::memory_order_relaxed) &&
            name_slots[i].taken.compare_exchange_strong(expected, true)) {
            next_slot_hint.store(i + 1, std::memory_order_relaxed);
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool make_private_file(private_file& file)
{
    return create_unnamed(file) || create_named(file);
}

void give_back_slot(private_file& file)
{
    if (file.slot >= 0) {
        name_slots[static_cast<std::size_t>(file.slot)].taken.store(false);
        file.slot = -1;
    }
}

bool name_private_file(private_file& file)
{
    return !file.name.empty() || link_into_directory(file);
}

bool rename_private_file(private_file& file, const std::string& target)
{
    const name_change change(file.slot);
    const bool renamed = change.allowed && rename_in_directory(file.directory, file.name, target);
    if (!renamed) {
        file.error = last_system_error();
        remove_in_directory(file.directory, file.name);
    }
    forget_name(file);
    return renamed;
}

void discard_private_file(private_file& file)
{
    if (file.descriptor >= 0) {
        close_descriptor(file.descriptor);
        file.descriptor = -1;
    }
    if (file.slot >= 0) {
        const name_change change(file.slot);
        if (!file.name.empty()) {
            remove_in_directory(file.directory, file.name);
        }
        forget_name(file);
    }
    give_back_slot(file);
}

void remove_private_file_on_signals()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (int signal_number : interrupting_signals) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = remove_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);  // the flags are unsigned on some systems
        ::sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace kodrix
