// Every call into the operating system, so that a port touches this room only:
// system_posix.cpp and system_windows.cpp are its two builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kodrix {

inline constexpr int standard_input_descriptor = 0;
inline constexpr int standard_output_descriptor = 1;
inline constexpr int standard_error_descriptor = 2;

// Which of the standard streams the process received closed.
struct closed_streams {
    bool input = false;
    bool output = false;
    bool error = false;
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that the process received
// closed, so that no file the run opens takes one of their numbers (and is
// then taken for a standard stream); returns which they were.
closed_streams hold_closed_standard_streams();

// Opens a named file as a raw byte stream (binary: no byte is translated).
// Each returns a descriptor, or -1 when the file cannot be opened now.
int open_for_reading(const std::string& name);
// As open_for_reading, but a FIFO or device without a peer does not make the
// open wait; reads block again once allow_blocking has been called.
int open_for_reading_without_blocking(const std::string& name);
bool allow_blocking(int descriptor);
// Creates or empties the file, with the usual permissions for new files.
int open_for_writing(const std::string& name);

// Returns the byte count read, 0 at the end of the input, -1 on an error.
std::int64_t read_some(int descriptor, unsigned char* data, std::size_t capacity);

// Reads from `offset` of a regular file without moving its position: the byte
// count, 0 at the end, -1 on an error.
std::int64_t read_at(int descriptor, unsigned char* data, std::size_t capacity, std::uint64_t offset);

// Reads until `size` bytes, the end of the input or an error, as one fread
// would; reports how many arrived and whether a read failed.
struct filled_read {
    std::size_t size = 0;
    bool failed = false;
};
filled_read read_fully(int descriptor, unsigned char* data, std::size_t size);
// Writes all bytes, or returns false; a write that takes no byte is an error,
// not a reason to try again for ever.
bool write_all(int descriptor, const unsigned char* data, std::size_t size);
// The same, returning how many bytes were written before a write failed
// (`size` where none did).
std::size_t write_until_failure(int descriptor, const unsigned char* data, std::size_t size);
// The same at `offset` of a regular file, from any thread, for places that
// do not overlap; what it does to the position is unspecified.
std::size_t write_at_until_failure(int descriptor, const unsigned char* data, std::size_t size, std::uint64_t offset);
// Cuts a regular file to `size` bytes.
bool cut_file(int descriptor, std::uint64_t size);
bool close_descriptor(int descriptor);
// Waits until the file's data has reached the disk.
bool flush_to_disk(int descriptor);
// Waits until all the data of the file system that holds the open file has
// reached the disk: one wait for many files written.
bool flush_file_system(int descriptor);

// The error code the last failed call of this thread left, and the system's
// text for one ("No such file or directory").
int last_system_error();

// Whether an open refused with `error` may work if tried again soon: too
// many files open in the process or the system, or (on Windows) a file that
// another program holds shared or locked. A file gone or refused stays so.
bool open_may_work_later(int error);

// Whether a write or a new file failed for want of disk space or quota.
bool lacks_space(int error);
std::string system_error_text(int code);

// The entries of a directory but "." and "..", in byte order; where it cannot
// be read, `listed` is false and `error` says why.
struct directory_listing {
    bool listed = false;
    int error = 0;
    std::vector<std::string> names;
};

// Directories held open, so that what is below them is opened, made and
// renamed by its name in them, never by a whole path: a link swapped into a
// directory part of the path on the way then turns nothing. Each returns a
// descriptor, or -1. The current directory, "." alone, takes none: it is
// current_directory_descriptor, which no path can turn and no close closes.
inline constexpr int current_directory_descriptor = -100;
int open_directory(const std::string& name);                        // the name followed, as given
int open_directory_below(int directory, const std::string& entry);  // a link there is refused
// For reading, without waiting for a writer (a FIFO opens at once: it is
// told by what it is); a link is followed only with `follow_link`.
int open_in_directory(int directory, const std::string& entry, bool follow_link);
// Whether a name found or given can be given back to the system as it is,
// so that a file by it may be replaced (not so, under Wine, for a Unix name
// that is no UTF-8).
bool name_comes_back(const std::string& name);

// The entries of an open directory.
directory_listing list_open_directory(int directory);
bool rename_in_directory(int directory, const std::string& from, const std::string& to);
bool remove_in_directory(int directory, const std::string& entry);

struct file_identity {
    bool exists = false;
    bool regular = false;
    bool directory = false;
    bool symbolic_link = false;
    int error = 0;  // why a file that does not exist could not be looked at
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    unsigned permissions = 0;  // the rwx bits for owner, group and others
    unsigned special = 0;      // the set-user-ID, set-group-ID and sticky bits
    std::int64_t accessed_seconds = 0;
    long accessed_nanoseconds = 0;
    std::int64_t modified_seconds = 0;
    long modified_nanoseconds = 0;
    std::int64_t changed_seconds = 0;  // of the file's status: any write, rename or change of mode
    long changed_nanoseconds = 0;
    unsigned owner = 0;
    unsigned group = 0;
};

file_identity identify_descriptor(int descriptor);
file_identity identify_name(const std::string& name);         // follows links
file_identity identify_name_itself(const std::string& name);  // does not
file_identity identify_in_directory(int directory, const std::string& entry, bool follow_link);
bool same_file(const file_identity& a, const file_identity& b);

// What giving a file all that another has came to.
struct attribute_copy {
    bool mode_set = false;              // false: the permission bits could not be set
    bool access_acl = false;            // false: the access ACL could not be made the model's
    std::vector<std::string> not_kept;  // other extended attributes that could not be set
    int error = 0;                      // why the mode or the access ACL could not be set
};

// Gives the open file `descriptor` what the open file `model_descriptor`
// (described by `model`) has: its owner and group where permitted (the file
// keeps its creator as owner otherwise, as an editor's save would), its
// extended attributes where the process may set them, its access ACL whole
// (and none where the model has none, whatever the directory's default ACL
// gave the new file), and its permission bits; the set-user-ID, set-group-ID
// and sticky bits and a file capability only where owner and group were
// both kept, so that no file becomes privileged for another owner.
attribute_copy copy_file_attributes(int descriptor, int model_descriptor, const file_identity& model);

// Gives an open file the access and modification times of `model`.
bool copy_file_times(int descriptor, const file_identity& model);

// The permission bits a newly created file gets: 0666 less the umask.
unsigned new_file_permissions();
bool set_permissions(int descriptor, unsigned permissions);

// Sets disk space aside for `length` bytes from `offset` on, without changing
// the file's size; false where the file system cannot.
bool reserve_space(int descriptor, std::int64_t offset, std::int64_t length);
// Gives back the space set aside past the file's end; every byte stays.
bool release_space_past_end(int descriptor);
// Where the next write to an open regular file lands, as far as this
// process can tell: its offset, or its end where every write goes to the
// end; -1 where it cannot tell, or where space cannot be set aside for a
// single write (reserve_space then means the whole file's room).
std::int64_t next_write_position(int descriptor);

// Where writes at places may begin in an open regular file that kodrix
// shares (a standard output): its offset, where it is written there and not
// at its end; -1 where they may not (a file opened to append, any other kind
// of file, or a build that cannot tell).
std::int64_t start_of_writes_at_places(int descriptor);

// Leaves the descriptor's offset at `offset`, where writes in order would
// have left it.
bool set_write_offset(int descriptor, std::uint64_t offset);

// Nanoseconds of a clock that only moves forward and counts real time.
std::int64_t steady_nanoseconds();
void pause_milliseconds(int milliseconds);

// How many processors this process may run on (what taskset or a cpuset
// leaves it), at least 1.
int usable_processors();

// How many descriptors the process may hold open at once (its soft limit).
std::size_t open_descriptor_limit();

// Raises the soft limit toward `wanted` (as far as the hard limit allows;
// never lowers it) and returns the limit now. A descriptor above 1023 is
// fine for kodrix: it never waits on descriptors with select().
std::size_t raise_open_descriptor_limit(std::size_t wanted);

// The character set of the user's locale (LC_CTYPE from the environment).
std::string locale_code_set();

// The value of an environment variable, or none where it is not set.
std::optional<std::string> environment_value(const char* name);

// The words of the command line, in UTF-8 (Windows hands them over as
// UTF-16: a name no code page holds still arrives whole).
std::vector<std::string> program_arguments(int argc, char** argv);

// Writes a line of text, UTF-8, to a standard stream: as bytes where the
// stream is a file or a pipe, as characters where it is a Windows console.
bool write_text(int descriptor, std::string_view text);

// A write past the file size limit fails as any other write does, in every
// thread, instead of ending the process where the thread that meets it
// takes signals: the failure is reported, and the output cut where it was.
void let_writes_past_the_size_limit_fail();

// Starts a thread that takes no asynchronous signal (they stay with the
// threads that expect them); an empty one where it cannot be started (no
// room for its stack, a limit on processes): the caller goes on without it.
std::thread start_without_signals(const std::function<void()>& body);

[[noreturn]] void end_process(int exit_code);

}  // namespace kodrix
