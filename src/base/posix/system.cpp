// Every call into the operating system, through the replaceable table of raw calls.
#include "base/system.hpp"

#include "base/build.hpp"
#include "base/posix/system_calls.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <langinfo.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kodrix {

namespace {

// Wraps POSIX and Linux calls in functions that return plain results: a descriptor, a count, a
// bool or a file_identity. Failures mostly show as -1 or false with the reason left in errno, so
// last_system_error must be read before another call changes it. Opening, reading, writing and
// flushing repeat a call that a signal interrupted. Data, attribute and directory calls go through
// the table behind calls(), where one entry can be replaced, while fcntl, lseek, stat, fstat and
// the limits go straight to the system.
constexpr mode_t new_file_mode = 0666;  // narrowed by the umask

// The system's open takes variable arguments, so its address doesn't fit the table's
// three-argument pointer; this wrapper has the exact type.
int real_open(const char* name, int flags, mode_t mode)
{
    return ::open(name, flags, mode);
}

// Needed for the same reason as real_open: openat is variadic too.
int real_openat(int directory, const char* name, int flags, mode_t mode)
{
    return ::openat(directory, name, flags, mode);
}

system_calls& calls()
{
    return active_system_calls();
}

// O_CLOEXEC is added to each open, so a program started later doesn't inherit the descriptor. The
// mode counts only when the flags hold O_CREAT.
int open_retrying(const std::string& name, int flags)
{
    int descriptor = -1;
    do {
        descriptor = calls().open(name.c_str(), flags | O_CLOEXEC, new_file_mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// The mode is 0 because neither caller passes O_CREAT; one that did would create a file without
// permissions.
int open_retrying_at(int directory, const std::string& entry, int flags)
{
    int descriptor = -1;
    do {
        descriptor = calls().openat(directory, entry.c_str(), flags | O_CLOEXEC, 0);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// Splits the mode into parts: 0104755 gives regular = true, permissions 0755 and special 04000
// (the set-user-ID bit).
file_identity identity_from(const struct stat& status)
{
    file_identity identity;
    identity.exists = true;
    identity.regular = S_ISREG(status.st_mode);
    identity.directory = S_ISDIR(status.st_mode);
    identity.symbolic_link = S_ISLNK(status.st_mode);
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::uint64_t>(status.st_size);
    identity.permissions = static_cast<unsigned>(status.st_mode & 0777);
    identity.special = static_cast<unsigned>(status.st_mode & 07000);
    identity.accessed_seconds = static_cast<std::int64_t>(status.st_atim.tv_sec);
    identity.accessed_nanoseconds = status.st_atim.tv_nsec;
    identity.modified_seconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    identity.modified_nanoseconds = status.st_mtim.tv_nsec;
    identity.changed_seconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    identity.changed_nanoseconds = status.st_ctim.tv_nsec;
    identity.owner = static_cast<unsigned>(status.st_uid);
    identity.group = static_cast<unsigned>(status.st_gid);
    return identity;
}

// Every signal but the ones a thread's own faults raise, and SIGPIPE, which a
// write to a closed pipe raises in the writing thread and which ends kodrix
// there as it would in a single thread.
sigset_t asynchronous_signals()
{
    sigset_t signals;
    sigfillset(&signals);
    for (int synchronous : {SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        sigdelset(&signals, synchronous);
    }
    return signals;
}

}  // namespace

void let_writes_past_the_size_limit_fail()
{
    ::signal(SIGXFSZ, SIG_IGN);
}

// The thread inherits a mask blocking the asynchronous signals, so that they
// go on reaching the thread that started it.
std::thread start_without_signals(const std::function<void()>& body)
{
    // The mask is changed in the calling thread because a new thread copies its creator's mask at
    // birth; blocking inside the body would leave a moment when a signal could land there.
    const sigset_t blocked = asynchronous_signals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    // Stays without a thread when starting fails, so the caller must check joinable(). The
    // exception is swallowed so that the old mask is restored on both paths.
    std::thread started;
    try {
        started = std::thread(body);
    } catch (const std::exception&) {
        // std::system_error, or std::bad_alloc for the thread's own state
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

// The initialisers are matched to the table's fields by position alone. Swapping two of the same
// type, such as fdatasync and syncfs, would still compile, so a new field must take the same place
// in both lists.
system_calls real_system_calls()
{
    return system_calls{real_open,      ::read,      ::write,     ::close,    ::fchmod,     ::fchown,    ::fdatasync,
                        ::linkat,       ::fallocate, ::ftruncate, ::futimens, ::flistxattr, ::fgetxattr, ::fsetxattr,
                        ::fremovexattr, ::syncfs,    ::pread,     ::pwrite,   ::readdir,    ::closedir,  real_openat,
                        ::fstatat,      ::renameat,  ::unlinkat,  ::fdopendir};
}

// Built at the first use and handed out by reference, so a replaced entry takes effect for each
// later call made through calls().
system_calls& active_system_calls()
{
    static system_calls active = real_system_calls();
    return active;
}

// A closed standard stream leaves its number free, and the next file opened would get it: an
// output file could become descriptor 1 and receive whatever is printed. Holding the number with
// /dev/null prevents that, and the result tells which streams were closed.
closed_streams hold_closed_standard_streams()
{
    closed_streams closed;
    bool* const flags[] = {&closed.input, &closed.output, &closed.error};
    for (int descriptor = standard_input_descriptor; descriptor <= standard_error_descriptor; ++descriptor) {
        // Only EBADF means closed; after another failure the stream is left alone.
        if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        *flags[static_cast<std::size_t>(descriptor)] = true;
        // The lowest free number is this one: the streams below it are open.
        const int held = ::open("/dev/null", descriptor == standard_input_descriptor ? O_RDONLY : O_WRONLY);
        // Should open have returned another number, /dev/null is copied to the wanted one and the
        // extra descriptor closed.
        if (held >= 0 && held != descriptor) {
            ::dup2(held, descriptor);
            ::close(held);
        }
    }
    return closed;
}

int open_for_reading(const std::string& name)
{
    return open_retrying(name, O_RDONLY);
}

// Without O_NONBLOCK, opening a FIFO that has no writer would wait until one came. allow_blocking
// turns normal waiting reads back on afterwards.
int open_for_reading_without_blocking(const std::string& name)
{
    return open_retrying(name, O_RDONLY | O_NONBLOCK);
}

bool allow_blocking(int descriptor)
{
    // The present flags are read first because F_SETFL replaces the whole set; only O_NONBLOCK is
    // taken out.
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// O_TRUNC empties an existing file at the open itself, before a byte is written.
int open_for_writing(const std::string& name)
{
    return open_retrying(name, O_WRONLY | O_CREAT | O_TRUNC);
}

// Returns the bytes read, which may be fewer than `capacity`, 0 at the end and -1 on an error
// other than an interruption.
std::int64_t read_some(int descriptor, unsigned char* data, std::size_t capacity)
{
    for (;;) {
        const ssize_t got = calls().read(descriptor, data, capacity);
        if (got >= 0) {
            return static_cast<std::int64_t>(got);
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

// Like read_some, but pread neither uses nor moves the descriptor's offset, so reads at different
// places don't disturb one another.
std::int64_t read_at(int descriptor, unsigned char* data, std::size_t capacity, std::uint64_t offset)
{
    for (;;) {
        const ssize_t got = calls().pread(descriptor, data, capacity, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::int64_t>(got);
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

// A write that a signal interrupts before it wrote anything is made again.
std::size_t write_pieces(int descriptor, const unsigned char* data, std::size_t size, const std::uint64_t* offset)
{
    std::size_t written = 0;
    while (written < size) {
        // A null `offset` writes at the descriptor's own position. Otherwise each piece goes to
        // its place: with 10 bytes for offset 100, of which the first call takes 4, the second
        // writes 6 at 104.
        const ssize_t put = offset == nullptr ? calls().write(descriptor, data + written, size - written)
                                              : calls().pwrite(descriptor, data + written, size - written,
                                                               static_cast<off_t>(*offset + written));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes ends the loop too, which could otherwise turn for ever. The caller
        // sees a failure as a count below `size`.
        if (put <= 0) {
            break;
        }
        written += static_cast<std::size_t>(put);
    }
    return written;
}

// ftruncate also lengthens: a `size` past the end adds zero bytes.
bool cut_file(int descriptor, std::uint64_t size)
{
    return calls().ftruncate(descriptor, static_cast<off_t>(size)) == 0;
}

bool close_descriptor(int descriptor)
{
    if (descriptor == current_directory_descriptor) {
        return true;
    }
    // On Linux the descriptor is released even when close reports an error,
    // so it must not be retried.
    return calls().close(descriptor) == 0;
}

// fdatasync waits for the data and what is needed to read it back, such as the size, but not for
// the times.
bool flush_to_disk(int descriptor)
{
    int result = 0;
    do {
        result = calls().fdatasync(descriptor);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Flushes the whole file system that holds the descriptor's file, not just that file.
bool flush_file_system(int descriptor)
{
    int result = 0;
    do {
        result = calls().syncfs(descriptor);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

int last_system_error()
{
    return errno;
}

std::string system_error_text(int code)
{
    return std::strerror(code);
}

namespace {

// The entries of an opened directory stream, which it closes.
directory_listing list_stream(DIR* directory)
{
    directory_listing listing;
    for (;;) {
        // readdir returns null both at the end and on an error. Only an errno cleared beforehand
        // tells them apart: still 0 means the end.
        errno = 0;
        const struct dirent* entry = calls().readdir(directory);
        if (entry == nullptr) {
            listing.error = errno;
            break;
        }
        const std::string_view entry_name = entry->d_name;
        if (entry_name != "." && entry_name != "..") {
            listing.names.emplace_back(entry_name);
        }
    }
    // Closes the stream's descriptor as well. The error was taken before this call, which may
    // change errno.
    calls().closedir(directory);
    // After a failed read the names found so far stay in the listing, but `listed` is false.
    listing.listed = listing.error == 0;
    // The system returns entries in no fixed order; sorting by bytes makes the result repeatable.
    std::sort(listing.names.begin(), listing.names.end());
    return listing;
}

}  // namespace

bool name_comes_back(const std::string&)
{
    return true;  // a name is its bytes
}

// The constant is handed unchanged to the openat family and must therefore be the system's own
// value.
static_assert(current_directory_descriptor == AT_FDCWD);

// For "." no descriptor is opened; the constant stands for it, and close_descriptor accepts it
// without closing anything.
int open_directory(const std::string& name)
{
    return name == "." ? current_directory_descriptor : open_retrying(name, O_RDONLY | O_DIRECTORY);
}

// O_NOFOLLOW makes a symbolic link fail, so a walk down the tree isn't led elsewhere by one.
int open_directory_below(int directory, const std::string& entry)
{
    return open_retrying_at(directory, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

// O_NONBLOCK keeps a FIFO among the entries from stalling the open. When `follow_link` is false, a
// symbolic link fails to open.
int open_in_directory(int directory, const std::string& entry, bool follow_link)
{
    return open_retrying_at(directory, entry, O_RDONLY | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW));
}

// The stream reads from a descriptor of its own, which closedir closes. The
// current directory, which the run holds as AT_FDCWD (a walk of "."), is
// opened for it.
directory_listing list_open_directory(int directory)
{
    // A duplicate shares its read position with the original, so a second listing would begin
    // where the first stopped; hence the rewind before reading.
    const int own = directory == current_directory_descriptor ? open_retrying(".", O_RDONLY | O_DIRECTORY)
                                                              : ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    DIR* const stream = own < 0 ? nullptr : calls().fdopendir(own);
    if (stream == nullptr) {
        directory_listing listing;
        // Taken before the close below can change errno. It covers both a failed open or duplicate
        // and a failed fdopendir, which leaves `own` to be closed here.
        listing.error = errno;
        if (own >= 0) {
            ::close(own);
        }
        return listing;
    }
    ::rewinddir(stream);
    return list_stream(stream);
}

// Both names are in the same directory. An existing file called `to` is replaced in one step.
bool rename_in_directory(int directory, const std::string& from, const std::string& to)
{
    return calls().renameat(directory, from.c_str(), directory, to.c_str()) == 0;
}

// With flags 0 unlinkat removes files and links, the link itself and not its target, but refuses
// directories.
bool remove_in_directory(int directory, const std::string& entry)
{
    return calls().unlinkat(directory, entry.c_str(), 0) == 0;
}

file_identity identify_descriptor(int descriptor)
{
    struct stat status {};
    // AT_FDCWD is no real descriptor and fstat would reject it, so the current directory is looked
    // up by name.
    const int got = descriptor == current_directory_descriptor ? ::stat(".", &status) : ::fstat(descriptor, &status);
    if (got != 0) {
        return {};
    }
    return identity_from(status);
}

// Follows symbolic links, so a link to a missing file counts as missing; identify_name_itself
// describes the link instead.
file_identity identify_name(const std::string& name)
{
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) {
        file_identity missing;
        missing.error = errno;
        return missing;
    }
    return identity_from(status);
}

file_identity identify_in_directory(int directory, const std::string& entry, bool follow_link)
{
    struct stat status {};
    if (calls().fstatat(directory, entry.c_str(), &status, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        file_identity missing;
        missing.error = errno;
        return missing;
    }
    return identity_from(status);
}

file_identity identify_name_itself(const std::string& name)
{
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0) {
        file_identity missing;
        missing.error = errno;
        return missing;
    }
    return identity_from(status);
}

namespace {

constexpr const char* access_acl_name = "system.posix_acl_access";
constexpr const char* default_acl_name = "system.posix_acl_default";  // a directory's, never a file's
constexpr const char* capability_name = "security.capability";

// The names of the file's extended attributes; none where it has none, or
// where the file system keeps none.
std::vector<std::string> attribute_names(int descriptor)
{
    for (;;) {
        // A size of 0 asks how much room the list needs. The list can change before the second
        // call, so ERANGE starts over.
        const ssize_t size = calls().flistxattr(descriptor, nullptr, 0);
        if (size <= 0) {
            return {};
        }
        std::string names(static_cast<std::size_t>(size), '\0');
        const ssize_t got = calls().flistxattr(descriptor, names.data(), names.size());
        if (got < 0 && errno == ERANGE) {
            continue;  // the list grew in between
        }
        std::vector<std::string> list;
        // The names come one after another, each ended by a zero byte: "user.a" and "user.b" make
        // 14 bytes, cut at 6 and 13, and `at` reaches 14 and stops.
        for (std::size_t at = 0; got > 0 && at < static_cast<std::size_t>(got);) {
            const std::size_t end = names.find('\0', at);
            list.push_back(names.substr(at, end - at));
            at = end + 1;
        }
        return list;
    }
}

// Nothing is returned when the attribute can't be read; an attribute that exists with no content
// gives an empty string.
std::optional<std::string> attribute_value(int descriptor, const std::string& name)
{
    for (;;) {
        const ssize_t size = calls().fgetxattr(descriptor, name.c_str(), nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = calls().fgetxattr(descriptor, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        // The value may have shrunk between the two calls.
        value.resize(static_cast<std::size_t>(got));
        return value;
    }
}

// Flags 0 create the attribute or replace its value, whichever applies.
bool set_attribute(int descriptor, const std::string& name, const std::string& value)
{
    return calls().fsetxattr(descriptor, name.c_str(), value.data(), value.size(), 0) == 0;
}

bool owner_and_group_kept(int descriptor, const file_identity& model)
{
    // Only a privileged user can give a file away; for anyone else the new
    // file keeps its creator as owner, and the model's group where the
    // creator belongs to it.
    if (calls().fchown(descriptor, static_cast<uid_t>(model.owner), static_cast<gid_t>(model.group)) != 0) {
        (void)calls().fchown(descriptor, static_cast<uid_t>(-1), static_cast<gid_t>(model.group));
    }
    // The file is asked what it has now, because the second fchown, whose owner of -1 means
    // unchanged, may have changed the group alone.
    const file_identity made = identify_descriptor(descriptor);
    return made.owner == model.owner && made.group == model.group;
}

}  // namespace

attribute_copy copy_file_attributes(int descriptor, int model_descriptor, const file_identity& model)
{
    attribute_copy copy;
    // The owner first: a change of owner clears the set-ID bits and the
    // file capability, which are set after it.
    const bool owners_kept = owner_and_group_kept(descriptor, model);
    bool model_has_access_acl = false;
    // Holds for a model without an ACL, unless removing an inherited one fails below.
    copy.access_acl = true;
    for (const std::string& name : attribute_names(model_descriptor)) {
        // A capability grants privileges to whoever runs the file, so it isn't carried over to a
        // different owner or group. Names skipped here don't appear in `not_kept`.
        if (name == default_acl_name || (name == capability_name && !owners_kept)) {
            continue;
        }
        const std::optional<std::string> value = attribute_value(model_descriptor, name);
        // An attribute that can't be read counts as not set, just like one the new file refuses.
        const bool set = value && set_attribute(descriptor, name, *value);
        if (name == access_acl_name) {
            model_has_access_acl = true;
            copy.access_acl = set;
            if (!set) {
                copy.error = errno;
            }
        } else if (!set) {
            copy.not_kept.push_back(name);
        }
    }
    // An ACL the directory's default gave the new file is not the model's.
    if (!model_has_access_acl && calls().fremovexattr(descriptor, access_acl_name) != 0 && errno != ENODATA &&
        errno != ENOTSUP) {
        copy.access_acl = false;
        copy.error = errno;
    }
    // With an ACL the group bits are its mask, which the model's bits are.
    const unsigned special = owners_kept ? model.special : 0;
    // Comes last, after the owner and ACL steps that can alter the mode. Permissions 0755 with
    // special 04000 give 04755 if the owners were kept, otherwise 0755.
    copy.mode_set = calls().fchmod(descriptor, static_cast<mode_t>(model.permissions | special)) == 0;
    if (!copy.mode_set) {
        copy.error = errno;
    }
    return copy;
}

// Call it after the last write, which would set the modification time anew. futimens expects the
// access time first.
bool copy_file_times(int descriptor, const file_identity& model)
{
    const struct timespec times[2] = {
        {static_cast<time_t>(model.accessed_seconds), model.accessed_nanoseconds},
        {static_cast<time_t>(model.modified_seconds), model.modified_nanoseconds},
    };
    return calls().futimens(descriptor, times) == 0;
}

unsigned new_file_permissions()
{
    // The umask can only be read by setting it; the old value goes back at once.
    const mode_t mask = ::umask(077);
    ::umask(mask);
    // With a umask of 022, 0666 becomes 0644.
    return static_cast<unsigned>(new_file_mode & ~mask);
}

bool set_permissions(int descriptor, unsigned permissions)
{
    return calls().fchmod(descriptor, static_cast<mode_t>(permissions)) == 0;
}

// FALLOC_FL_KEEP_SIZE sets blocks aside without changing the file's size, so readers see no zero
// bytes past the end.
bool reserve_space(int descriptor, std::int64_t offset, std::int64_t length)
{
    return calls().fallocate(descriptor, FALLOC_FL_KEEP_SIZE, offset, length) == 0;
}

// Cuts the file to the size it already has: its content stays, and blocks reserved past the end
// can be freed.
bool release_space_past_end(int descriptor)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && calls().ftruncate(descriptor, status.st_size) == 0;
}

std::int64_t next_write_position(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0) {
        return -1;
    }
    // In append mode the system puts each write at the end, whatever the offset says, so the size
    // is the answer.
    if ((flags & O_APPEND) != 0) {
        struct stat status {};
        return ::fstat(descriptor, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
    }
    return static_cast<std::int64_t>(::lseek(descriptor, 0, SEEK_CUR));
}

// Returns -1 where placed writes can't be used: pipes and terminals have no places, and on Linux
// pwrite to an O_APPEND descriptor appends regardless of its offset.
std::int64_t start_of_writes_at_places(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    struct stat status {};
    if (flags < 0 || (flags & O_APPEND) != 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return static_cast<std::int64_t>(::lseek(descriptor, 0, SEEK_CUR));
}

bool set_write_offset(int descriptor, std::uint64_t offset)
{
    return ::lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void pause_milliseconds(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Counts the processors this process may run on, which can be fewer than the machine has. If the
// mask can't be read, the hardware count serves; it may be 0 when unknown, hence the minimum of 1.
int usable_processors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    }
    return std::max(1, CPU_COUNT(&allowed));
}

// This is the soft limit, the one in force. An unreadable or unlimited one is given as 1024.
std::size_t open_descriptor_limit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1024;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t raise_open_descriptor_limit(std::size_t wanted)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return open_descriptor_limit();
    }
    const rlim_t want = static_cast<rlim_t>(wanted);
    // The limit is only ever raised, and no further than the hard limit: from 1024 with a hard
    // limit of 4096, a wish for 8192 gives 4096.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
        (void)::setrlimit(RLIMIT_NOFILE, &limit);  // refused: the old limit stands
    }
    // Read again, so the caller gets what is in force even if the change was refused.
    return open_descriptor_limit();
}

std::string locale_code_set()
{
    // A program starts in the "C" locale; the empty name takes the user's from the environment.
    // This changes the character type setting of the whole process.
    if (std::setlocale(LC_CTYPE, "") == nullptr) {
        return {};
    }
    const char* name = ::nl_langinfo(CODESET);
    return name != nullptr ? std::string(name) : std::string();
}

std::optional<std::string> environment_value(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to nothing gives an empty string, an unset one no value.
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::vector<std::string> program_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

bool write_text(int descriptor, std::string_view text)
{
    return write_all(descriptor, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// std::exit runs the atexit handlers and destroys static objects, but not the local objects of the
// functions still running.
void end_process(int exit_code)
{
    std::exit(exit_code);
}

}  // namespace kodrix
