// Every call into the operating system in the Windows build: the wide calls of the Windows API.
#include "base/system.hpp"

#include "base/build.hpp"
#include "base/windows/handles.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string_view>

#include <windows.h>

#include <shellapi.h>

namespace kodrix {

namespace {

// Descriptors are small numbers naming handles, as on POSIX systems: 0, 1
// and 2 the standard handles, the others from this table.
constexpr int first_table_descriptor = 3;
// Guards handles and paths together. It is held only for the table lookup or change and is not
// held during a call on the handle, so a slow read on one descriptor does not block another.
std::mutex handles_lock;
// Slot i belongs to descriptor i + 3, and INVALID_HANDLE_VALUE marks a slot free for reuse. Slots
// are not erased, since that would renumber the descriptors behind them. This vector and paths
// must keep the same length, because one index serves both.
std::vector<HANDLE> handles;
std::vector<std::string> paths;  // of each directory descriptor, which the calls below it name by path

// One per thread, so a failure on one thread cannot replace the reason another is about to read
// through last_system_error(). A success does not reset it: it has meaning only right after a call
// reported failure.
thread_local int last_error = 0;

// The Windows errors kodrix meets, as the error codes the POSIX build
// reports, so that both builds give the same reasons.
struct error_row {
    // The value GetLastError gives, compared as it stands by set_last_windows_error.
    DWORD windows;
    int code;
};
// Searched from the top, and several Windows errors may share one code, as the five kinds of
// missing path all give ENOENT. The stated size must match the rows: a size set too large adds
// rows of zeros, which would turn Windows error 0 into code 0.
constexpr std::array<error_row, 32> error_rows = {{
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_CANNOT_MAKE, EACCES},
    {ERROR_PRIVILEGE_NOT_HELD, EACCES},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_LOCK_VIOLATION, EBUSY},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {1295, ENOSPC},  // ERROR_DISK_QUOTA_EXCEEDED, which mingw's headers lack
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_INVALID_NAME, EINVAL},
    {ERROR_BAD_PATHNAME, EINVAL},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_NOT_SUPPORTED, EOPNOTSUPP},
    {ERROR_CRC, EIO},
    {ERROR_IO_DEVICE, EIO},
}};

// A Windows error without a row keeps its own number, above every code.
constexpr int unmapped_error_base = 0x10000;

// The POSIX texts of the codes above, as glibc words them.
struct error_text_row {
    // Matched against codes from error_rows and against those this code sets itself, such as ELOOP
    // for a refused link.
    int code;
    const char* text;
};
// The size must match the rows here too: a spare row would hold a null text for code 0, and
// system_error_text would build a string from that null pointer.
constexpr std::array<error_text_row, 21> error_texts = {{
    {ELOOP, "Too many levels of symbolic links"},
    {ENOENT, "No such file or directory"},
    {EACCES, "Permission denied"},
    {EROFS, "Read-only file system"},
    {EBUSY, "Device or resource busy"},
    {ENOSPC, "No space left on device"},
    {EEXIST, "File exists"},
    {EINVAL, "Invalid argument"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {ENAMETOOLONG, "File name too long"},
    {EMFILE, "Too many open files"},
    {ENOMEM, "Cannot allocate memory"},
    {EPIPE, "Broken pipe"},
    {EBADF, "Bad file descriptor"},
    {EXDEV, "Invalid cross-device link"},
    {ENOTEMPTY, "Directory not empty"},
    {EOPNOTSUPP, "Operation not supported"},
    {EIO, "Input/output error"},
    {EINTR, "Interrupted system call"},
    {EAGAIN, "Resource temporarily unavailable"},
}};

// The caller must have checked that the descriptor is 0, 1 or 2, since it indexes the array
// directly. The handle is asked for at each call, so one put in place by SetStdHandle is seen at
// once.
HANDLE standard_handle(int descriptor)
{
    constexpr std::array<DWORD, 3> which = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return ::GetStdHandle(which[static_cast<std::size_t>(descriptor)]);
}

// Takes the first free slot before growing the table, so numbers are reused, lowest first. With
// descriptors 3, 4 and 5 given out and 4 closed since, the next handle becomes 4. From here on the
// table entry is what names the handle, and close_descriptor releases both.
int descriptor_for(HANDLE handle, const std::string& path = {})
{
    const std::lock_guard<std::mutex> held(handles_lock);
    const auto free_slot = std::find(handles.begin(), handles.end(), INVALID_HANDLE_VALUE);
    if (free_slot != handles.end()) {
        *free_slot = handle;
        // Written even when the path is empty, so that the slot matches its new handle and not an
        // earlier one.
        paths[static_cast<std::size_t>(free_slot - handles.begin())] = path;
        return static_cast<int>(free_slot - handles.begin()) + first_table_descriptor;
    }
    handles.push_back(handle);
    paths.push_back(path);
    return static_cast<int>(handles.size()) - 1 + first_table_descriptor;
}

// Frees the slot only: closing the handle is the caller's part. Since handle_of gives
// INVALID_HANDLE_VALUE afterwards, the caller must close the handle first or have fetched it
// first.
void forget_descriptor(int descriptor)
{
    const std::lock_guard<std::mutex> held(handles_lock);
    // A descriptor below 3 gives a negative difference, which becomes a huge unsigned slot and
    // fails the range test, so the standard streams are left alone.
    const auto slot = static_cast<std::size_t>(descriptor - first_table_descriptor);
    if (slot < handles.size()) {
        handles[slot] = INVALID_HANDLE_VALUE;
        paths[slot].clear();
    }
}

// Gives the name the descriptor was opened by, which the calls on an entry of a directory join
// with that entry. A number outside the table, a freed slot and an adopted handle all give an
// empty string.
std::string path_of(int descriptor)
{
    if (descriptor == current_directory_descriptor) {
        return ".";
    }
    const std::lock_guard<std::mutex> held(handles_lock);
    const auto slot = static_cast<std::size_t>(descriptor - first_table_descriptor);
    return descriptor >= first_table_descriptor && slot < paths.size() ? paths[slot] : std::string();
}

// The largest read or write asked of the system at once (a DWORD counts it).
constexpr std::size_t largest_transfer = std::size_t{1} << 30;
// A console takes text in pieces of this many characters.
constexpr std::size_t console_piece = 8192;

// GetConsoleMode succeeds on console handles alone, so a stream redirected to a file or a pipe
// gives false.
bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

// A FILETIME counts 100-nanosecond steps since 1601.
constexpr std::int64_t steps_to_1970 = 116444736000000000;

// Nanoseconds since 1970, negative for earlier times. The two halves are joined as unsigned
// numbers, so that the low half is not sign-extended into the high one.
std::int64_t file_time_nanoseconds(const FILETIME& time)
{
    const std::int64_t steps =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (steps - steps_to_1970) * 100;
}

// The inverse of file_time_nanoseconds, to the 100 nanoseconds a FILETIME can hold: 1 second and
// 250 nanoseconds give 10000000 + 2 steps past 1970, and the last 50 nanoseconds are dropped.
FILETIME file_time_of(std::int64_t seconds, long nanoseconds)
{
    const auto steps = static_cast<std::uint64_t>(seconds * 10000000 + nanoseconds / 100 + steps_to_1970);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(steps & 0xFFFFFFFF);
    time.dwHighDateTime = static_cast<DWORD>(steps >> 32);
    return time;
}

// Splits so that the rest lies between 0 and 999999999 for times before 1970 too. Division in C++
// rounds toward zero, so -1 nanosecond first gives 0 seconds and -1, which is then turned into -1
// seconds and 999999999.
void split_time(std::int64_t nanoseconds, std::int64_t& seconds, long& rest)
{
    seconds = nanoseconds / 1000000000;
    rest = static_cast<long>(nanoseconds % 1000000000);
    if (rest < 0) {
        rest += 1000000000;
        --seconds;
    }
}

// Reads everything from the open handle and not from a name, so the answer is about the object
// that was opened even if its name has since gone to another. An unusable handle gives the
// identity as it was constructed.
file_identity identity_of_handle(HANDLE handle)
{
    file_identity identity;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return identity;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        // A pipe or a console: no file, and the same as no other stream.
        identity.exists = true;
        // With a device number of all ones and the handle's own value as inode, two different open
        // streams compare unequal, and neither is marked as a regular file.
        identity.device = ~std::uint64_t{0};
        identity.inode = reinterpret_cast<std::uintptr_t>(handle);
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(handle, &information) == 0) {
        set_last_windows_error(::GetLastError());
        return identity;
    }
    const DWORD attributes = information.dwFileAttributes;
    identity.exists = true;
    identity.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Any reparse point counts as a link here, a junction as well as a symbolic link. The
    // attribute shows only when the handle was opened with FILE_FLAG_OPEN_REPARSE_POINT; otherwise
    // the open has already gone on to the target.
    identity.symbolic_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    identity.regular = !identity.directory && !identity.symbolic_link;
    // The volume serial number and file index play the parts of a POSIX device and inode: two
    // names with the same pair lead to one file.
    identity.device = information.dwVolumeSerialNumber;
    identity.inode = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    // Windows keeps one read-only attribute where POSIX has permission bits, so there are just two
    // answers: 0444 with it, 0666 without.
    identity.permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    split_time(file_time_nanoseconds(information.ftLastAccessTime), identity.accessed_seconds,
               identity.accessed_nanoseconds);
    split_time(file_time_nanoseconds(information.ftLastWriteTime), identity.modified_seconds,
               identity.modified_nanoseconds);
    // The change time is not in BY_HANDLE_FILE_INFORMATION, so it takes a second query. If that
    // fails, the rest of the identity still stands and the change time keeps its initial value.
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0) {
        split_time((basic.ChangeTime.QuadPart - steps_to_1970) * 100, identity.changed_seconds,
                   identity.changed_nanoseconds);
    }
    return identity;
}

// The path the system gives an open handle; empty where it gives none.
std::wstring final_path(HANDLE handle)
{
    std::wstring path(512, L'\0');
    DWORD size = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    // On success the size leaves out the closing zero and so is below the buffer's. A size that
    // reaches the buffer's is the room needed, and the call is made once more with that much.
    if (size >= path.size()) {
        path.resize(size + 1);
        size = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    }
    // A failure gives 0, and a path that outgrew the second buffer gives a size too large; both
    // end as an empty path.
    path.resize(size < path.size() ? size : 0);
    return path;
}

// Asks for attributes only and shares everything, so looking at a file does not get in the way of
// programs that have it open. Backup semantics is what lets a directory be opened. The caller
// closes the handle, and on failure reads GetLastError itself, as last_error is not set here.
HANDLE open_attributes(const std::wstring& name, DWORD flags)
{
    return ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// Whether the handle opened for `name` is its last part itself, not what a
// link there leads to: Wine shows a Unix link to a file as that file, with
// no reparse point, and only the path it gives the handle tells it. Where
// no path can be had, it is taken for itself.
bool is_the_entry_itself(HANDLE opened, const std::string& name)
{
    // Cuts the name into directory and last part: "d\a" gives "d\" and "a", "C:a" gives "C:" and
    // "a", and a bare "a" gives "." and "a". The separator stays with the directory, so that
    // "C:\a" yields the root "C:\" and not "C:", the current directory on that drive.
    const std::size_t separator = name.find_last_of("/\\");
    const bool drive_only = separator == std::string::npos && name.size() >= 2 && name[1] == ':';
    const std::string directory = separator != std::string::npos ? name.substr(0, separator + 1)
                                  : drive_only                   ? name.substr(0, 2)
                                                                 : std::string(".");
    const std::string entry = separator != std::string::npos ? name.substr(separator + 1)
                              : drive_only                   ? name.substr(2)
                                                             : name;
    const std::wstring got = final_path(opened);
    const HANDLE parent = open_attributes(wide_text(directory), 0);
    if (got.empty() || parent == INVALID_HANDLE_VALUE) {
        if (parent != INVALID_HANDLE_VALUE) {
            ::CloseHandle(parent);
        }
        return true;
    }
    // The path the entry would have if it were no link: the parent's own final path plus the last
    // part. Links further up the name are resolved in both paths alike, so only a link in the last
    // part makes them differ.
    std::wstring expected = final_path(parent);
    ::CloseHandle(parent);
    if (expected.empty()) {
        return true;
    }
    // The root of a drive already ends in a backslash, and a second one would make the comparison
    // fail.
    if (expected.back() != L'\\') {
        expected += L'\\';
    }
    expected += wide_text(entry);
    // Compared without regard to case, because the final path carries the case stored on disk
    // while the name may have been typed in another.
    return ::CompareStringOrdinal(got.c_str(), static_cast<int>(got.size()), expected.c_str(),
                                  static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

// The shared end of the identify calls. With FILE_FLAG_OPEN_REPARSE_POINT in flags it describes
// the entry itself, with 0 what the entry leads to. A name that cannot be opened comes back with
// only its error set.
file_identity identify_with_flags(const std::string& name, DWORD flags)
{
    const HANDLE handle = open_attributes(wide_text(name), flags);
    if (handle == INVALID_HANDLE_VALUE) {
        set_last_windows_error(::GetLastError());
        file_identity missing;
        missing.error = last_error;
        return missing;
    }
    file_identity identity = identity_of_handle(handle);
    // The second test is needed only when the caller asked for the entry itself. A link found by
    // its path alone has the target's attributes, so the regular and directory marks taken from
    // them are withdrawn.
    if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0 && !identity.symbolic_link && !is_the_entry_itself(handle, name)) {
        identity.symbolic_link = true;
        identity.regular = false;
        identity.directory = false;
    }
    ::CloseHandle(handle);
    return identity;
}

// The common way in for files and directories: opens the name, enters it in the table together
// with its path and returns the descriptor, or -1 with last_error set. Extra flags are joined to
// the fixed ones.
int open_file(const std::string& name, DWORD access, DWORD disposition, DWORD flags = 0)
{
    // Directories open too (backup semantics), so that the run can say what
    // they are; other programs may read, write and rename the file meanwhile,
    // as on POSIX systems.
    const HANDLE handle =
        ::CreateFileW(wide_text(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_last_windows_error(::GetLastError());
        return -1;
    }
    return descriptor_for(handle, name);
}

// An open that may not follow a link (or another reparse point) there:
// one is refused as POSIX refuses it.
int open_not_following(const std::string& name, DWORD access, bool directory)
{
    // The link itself is opened first and judged afterwards through its handle. A test of the name
    // ahead of the open would leave time for the entry to be exchanged between the two.
    const int descriptor = open_file(name, access, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (descriptor < 0) {
        return -1;
    }
    const file_identity opened = identity_of_handle(handle_of(descriptor));
    const bool a_link = opened.symbolic_link || !is_the_entry_itself(handle_of(descriptor), name);
    // A link is reported before a wrong type: a link to a directory gives ELOOP even when a
    // directory was wanted, and ENOTDIR is left for an entry that is no link.
    const int refusal = a_link ? ELOOP : directory && !opened.directory ? ENOTDIR : 0;
    if (refusal != 0) {
        ::CloseHandle(handle_of(descriptor));
        forget_descriptor(descriptor);
        // Set last, so that the calls made for the check and the clean-up cannot replace the
        // reason given to the caller.
        last_error = refusal;
        return -1;
    }
    return descriptor;
}

}  // namespace

// Names live inside kodrix as UTF-8 that keeps a lone surrogate as the three
// bytes it would take (the form called WTF-8): every UTF-16 name Windows
// gives comes back to it exactly, and a byte of no sequence reads as U+FFFD.
std::wstring wide_text(std::string_view utf8)
{
    std::wstring text;
    text.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        // The length of the sequence by its first byte. 0x80 to 0xBF only continue a sequence,
        // 0xC0 and 0xC1 could start only overlong ones, and from 0xF5 on the value would pass
        // U+10FFFF: all these get 0.
        const std::size_t length = lead < 0x80                   ? 1
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                 : 0;
        // The shift leaves the payload bits of the lead byte: 5 for length 2, 4 for length 3, 3
        // for length 4. For E2 82 AC this starts with 2, and the loop makes it 0x82 and then
        // 0x20AC.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        bool whole = length > 0 && at + length <= utf8.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[at + k]);
            whole = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // The least value each length may encode, indexed by length. A smaller one is an overlong
        // form and is refused, so that no character has two spellings. Index 0 only fills the
        // place, since a length of 0 has already failed as not whole.
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!whole || c < smallest[length] || c > 0x10FFFF) {
            text += L'\xFFFD';
            // Goes on by one byte and not by the supposed length, so a valid character right after
            // a broken lead byte is still read.
            ++at;
            continue;
        }
        if (c >= 0x10000) {
            // Above U+FFFF a character takes two UTF-16 units: U+1F600 leaves 0xF600, whose upper
            // bits give D83D and lower ten bits DE00.
            text += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            text += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            text += static_cast<wchar_t>(c);  // a lone surrogate too
        }
        at += length;
    }
    return text;
}

// The inverse of wide_text for names from Windows. A surrogate without its partner goes through
// the three-byte branch like any other value below 0x10000, which is what lets such a name make
// the round trip.
std::string utf8_text(std::wstring_view wide)
{
    std::string text;
    text.reserve(wide.size());
    for (std::size_t at = 0; at < wide.size(); ++at) {
        char32_t c = wide[at];
        if (c >= 0xD800 && c < 0xDC00 && at + 1 < wide.size() && wide[at + 1] >= 0xDC00 && wide[at + 1] < 0xE000) {
            // Joins a surrogate pair: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // step past the second unit keeps it from being encoded again by itself.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(wide[at + 1]) - 0xDC00);
            ++at;
        }
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

// Must get the value of GetLastError taken before any other system call, which might replace it.
// An error without a row, such as 1224, is stored as 65536 + 1224 = 66760, and system_error_text
// takes the base off again.
void set_last_windows_error(unsigned long windows_error)
{
    for (const error_row& row : error_rows) {
        if (row.windows == windows_error) {
            last_error = row.code;
            return;
        }
    }
    last_error = unmapped_error_base + static_cast<int>(windows_error);
}

std::string path_below(const std::string& directory, const std::string& entry)
{
    // No separator is added after a colon: "C:" and "a" make "C:a", a name in the drive's current
    // directory, where "C:\a" would mean its root. "d" and "a" make "d\a".
    const bool ends_in_separator =
        !directory.empty() && (directory.back() == '\\' || directory.back() == '/' || directory.back() == ':');
    return directory + (ends_in_separator ? "" : "\\") + entry;
}

// Gives a borrowed handle: it stays open only until the descriptor is closed. A freed slot or a
// number outside the table gives INVALID_HANDLE_VALUE, so the system call made with it fails and
// reports the error.
HANDLE handle_of(int descriptor)
{
    if (descriptor >= standard_input_descriptor && descriptor <= standard_error_descriptor) {
        return standard_handle(descriptor);
    }
    const std::lock_guard<std::mutex> held(handles_lock);
    const auto slot = static_cast<std::size_t>(descriptor - first_table_descriptor);
    return descriptor >= first_table_descriptor && slot < handles.size() ? handles[slot] : INVALID_HANDLE_VALUE;
}

// The table takes over the handle, to be closed through close_descriptor. It has no path, so the
// descriptor cannot serve as a directory for the calls that work by path.
int adopt_handle(HANDLE handle)
{
    return descriptor_for(handle);
}

// Puts the NUL device in place of each standard stream the process was started without and reports
// which ones they were. Reads then find the end at once and writes vanish. A stream is reported
// even when NUL could not be put there.
closed_streams hold_closed_standard_streams()
{
    closed_streams closed;
    // In the same order as the array below, since one index walks both.
    bool* const flags[] = {&closed.input, &closed.output, &closed.error};
    constexpr std::array<DWORD, 3> which = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (std::size_t i = 0; i < which.size(); ++i) {
        const HANDLE handle = ::GetStdHandle(which[i]);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            continue;
        }
        *flags[i] = true;
        const HANDLE held = ::CreateFileW(L"NUL", i == 0 ? GENERIC_READ : GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (held != INVALID_HANDLE_VALUE) {
            ::SetStdHandle(which[i], held);
        }
    }
    return closed;
}

int open_for_reading(const std::string& name)
{
    return open_file(name, GENERIC_READ, OPEN_EXISTING);
}

// Windows has no FIFO whose open waits for a peer.
int open_for_reading_without_blocking(const std::string& name)
{
    return open_for_reading(name);
}

bool allow_blocking(int)
{
    return true;
}

// Emptied in place rather than made anew, so that a hidden or system file
// can be written as on POSIX systems, keeping its attributes.
int open_for_writing(const std::string& name)
{
    // A device (NUL, CON) has no end to set.
    const int descriptor = open_file(name, GENERIC_WRITE, OPEN_ALWAYS);
    // The file has just been opened, so its position is 0 and setting the end there empties it. If
    // that fails, the descriptor is given back, but a file newly created by the open stays.
    if (descriptor >= 0 && ::GetFileType(handle_of(descriptor)) == FILE_TYPE_DISK &&
        ::SetEndOfFile(handle_of(descriptor)) == 0) {
        set_last_windows_error(::GetLastError());
        ::CloseHandle(handle_of(descriptor));
        forget_descriptor(descriptor);
        return -1;
    }
    return descriptor;
}

// Returns the bytes read, 0 at the end or -1 with last_error set. One call may bring fewer bytes
// than asked for, and never more than 1 GiB, so a caller that wants a full buffer must repeat it.
std::int64_t read_some(int descriptor, unsigned char* data, std::size_t capacity)
{
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min(capacity, largest_transfer));
    if (::ReadFile(handle_of(descriptor), data, wanted, &got, nullptr) == 0) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            return 0;  // the writer of the pipe is gone: its end
        }
        set_last_windows_error(error);
        return -1;
    }
    return static_cast<std::int64_t>(got);
}

std::int64_t read_at(int descriptor, unsigned char* data, std::size_t capacity, std::uint64_t offset)
{
    // A read at an offset moves a synchronous handle's position: it goes back.
    const HANDLE handle = handle_of(descriptor);
    // Fetching the position also sorts out handles that have none: if the call fails, nothing is
    // read.
    LARGE_INTEGER position{};
    if (::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT) == 0) {
        set_last_windows_error(::GetLastError());
        return -1;
    }
    OVERLAPPED at{};
    // The offset travels in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const bool read = ::ReadFile(handle, data, static_cast<DWORD>(std::min(capacity, largest_transfer)), &got, &at);
    // Taken before the position is put back, because that call may replace the error of the read.
    const DWORD error = read ? 0 : ::GetLastError();
    ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    if (!read && error != ERROR_HANDLE_EOF) {
        set_last_windows_error(error);
        return -1;
    }
    // With an OVERLAPPED, a read that starts at or past the end fails with ERROR_HANDLE_EOF; it is
    // turned into 0 here, as read_some reports the end.
    return read ? static_cast<std::int64_t>(got) : 0;
}

// In pieces of at most largest_transfer, which a DWORD counts.
std::size_t write_pieces(int descriptor, const unsigned char* data, std::size_t size, const std::uint64_t* offset)
{
    const HANDLE handle = handle_of(descriptor);
    std::size_t written = 0;
    while (written < size) {
        OVERLAPPED at{};
        // With an offset each piece is placed by itself, the bytes already written added on.
        // Without one the pieces follow the handle's own position.
        if (offset != nullptr) {
            const std::uint64_t place = *offset + written;
            at.Offset = static_cast<DWORD>(place & 0xFFFFFFFF);
            at.OffsetHigh = static_cast<DWORD>(place >> 32);
        }
        DWORD put = 0;
        const auto piece = static_cast<DWORD>(std::min(size - written, largest_transfer));
        if (::WriteFile(handle, data + written, piece, &put, offset != nullptr ? &at : nullptr) == 0) {
            set_last_windows_error(::GetLastError());
            break;
        }
        // A write that succeeds with nothing written would repeat for ever, so it is taken for a
        // full disk, which the caller sees as ENOSPC.
        if (put == 0) {
            set_last_windows_error(ERROR_HANDLE_DISK_FULL);
            break;
        }
        written += put;
    }
    // Failure shows only as a count below size, with the reason in last_error. The bytes counted
    // are already written and stay.
    return written;
}

// SetEndOfFile works at the current position, so the position is moved first. It stays at the new
// end, where the next write without an offset goes on.
bool cut_file(int descriptor, std::uint64_t size)
{
    const HANDLE handle = handle_of(descriptor);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) == 0 || ::SetEndOfFile(handle) == 0) {
        set_last_windows_error(::GetLastError());
        return false;
    }
    return true;
}

bool close_descriptor(int descriptor)
{
    if (descriptor == current_directory_descriptor) {
        return true;
    }
    // Fetched before the slot is freed, since handle_of no longer finds it afterwards. The slot is
    // freed even if the close then fails, so the descriptor must not be used again either way.
    const HANDLE handle = handle_of(descriptor);
    if (descriptor >= first_table_descriptor) {
        forget_descriptor(descriptor);
    }
    if (::CloseHandle(handle) == 0) {
        set_last_windows_error(::GetLastError());
        return false;
    }
    return true;
}

bool flush_to_disk(int descriptor)
{
    if (::FlushFileBuffers(handle_of(descriptor)) == 0) {
        set_last_windows_error(::GetLastError());
        return false;
    }
    return true;
}

// Only an administrator's handle on the volume flushes a whole file system:
// the caller then flushes each file alone.
bool flush_file_system(int)
{
    set_last_windows_error(ERROR_NOT_SUPPORTED);
    return false;
}

int last_system_error()
{
    return last_error;
}

std::string system_error_text(int code)
{
    for (const error_text_row& row : error_texts) {
        if (row.code == code) {
            return row.text;
        }
    }
    if (code >= unmapped_error_base) {
        return "Windows error " + std::to_string(code - unmapped_error_base);
    }
    return "Unknown error " + std::to_string(code);
}

// Entries come back without "." and "..", in byte order of their UTF-8 names, so the result does
// not depend on the file system's order. If an error stops the search midway, the names found so
// far are kept, but listed is false.
directory_listing list_directory(const std::string& name)
{
    directory_listing listing;
    std::string pattern = name;
    // As in path_below, a colon takes no separator: "C:" becomes "C:*". An empty name becomes "*",
    // which lists the current directory.
    if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\' && pattern.back() != ':') {
        pattern += '\\';
    }
    pattern += '*';
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(wide_text(pattern).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        set_last_windows_error(::GetLastError());
        listing.error = last_error;
        return listing;
    }
    do {
        const std::wstring_view entry = found.cFileName;
        if (entry != L"." && entry != L"..") {
            listing.names.push_back(utf8_text(entry));
        }
    } while (::FindNextFileW(search, &found) != 0);
    // FindNextFileW returns 0 both at the end and on an error, and only the error code tells them
    // apart. It has to be read before FindClose, which may change it.
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        set_last_windows_error(error);
        listing.error = last_error;
    }
    listing.listed = listing.error == 0;
    std::sort(listing.names.begin(), listing.names.end());
    return listing;
}

// A name that cannot be opened counts as no link, and last_error is then left as it was.
bool names_a_link(const std::string& name)
{
    const HANDLE handle = open_attributes(wide_text(name), FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool link = identity_of_handle(handle).symbolic_link || !is_the_entry_itself(handle, name);
    ::CloseHandle(handle);
    return link;
}

// Under Wine, the bytes of a Unix name that are no UTF-8 reach a program as
// U+FFFD, which Wine finds the file by but cannot give back as its name.
bool name_comes_back(const std::string& name)
{
    // Looked up once, at the first call. Wine's ntdll exports this function and that of Windows
    // does not.
    static const bool under_wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return !under_wine || name.find("\xEF\xBF\xBD") == std::string::npos;
}

// Follows a link in the last part, unlike open_directory_below. The current directory needs no
// handle and gets its fixed descriptor. Elsewhere the right to read attributes is enough, because
// listing goes by the stored path and not by this handle.
int open_directory(const std::string& name)
{
    if (name == ".") {
        return current_directory_descriptor;
    }
    const int descriptor = open_file(name, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
    if (descriptor >= 0 && !identity_of_handle(handle_of(descriptor)).directory) {
        ::CloseHandle(handle_of(descriptor));
        forget_descriptor(descriptor);
        last_error = ENOTDIR;
        return -1;
    }
    return descriptor;
}

int open_directory_below(int directory, const std::string& entry)
{
    // The new descriptor keeps the joined path, so a walk can go down level by level: "a" with
    // entry "b" is stored as "a\b", and the next level starts from that.
    return open_not_following(path_below(path_of(directory), entry), FILE_READ_ATTRIBUTES, true);
}

int open_in_directory(int directory, const std::string& entry, bool follow_link)
{
    const std::string name = path_below(path_of(directory), entry);
    return follow_link ? open_file(name, GENERIC_READ, OPEN_EXISTING) : open_not_following(name, GENERIC_READ, false);
}

// Lists by the stored path, so for a directory opened by a relative name the process must not have
// changed its current directory since.
directory_listing list_open_directory(int directory)
{
    return list_directory(path_of(directory));
}

// Both names are in the one directory, so the move stays on its volume unless an entry is a mount
// point.
bool rename_in_directory(int directory, const std::string& from, const std::string& to)
{
    const std::string place = path_of(directory);
    return rename_over(path_below(place, from), path_below(place, to));
}

bool remove_in_directory(int directory, const std::string& entry)
{
    return remove_file(path_below(path_of(directory), entry));
}

file_identity identify_descriptor(int descriptor)
{
    return descriptor == current_directory_descriptor ? identify_name(".") : identity_of_handle(handle_of(descriptor));
}

file_identity identify_in_directory(int directory, const std::string& entry, bool follow_link)
{
    return identify_with_flags(path_below(path_of(directory), entry), follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
}

file_identity identify_name(const std::string& name)
{
    return identify_with_flags(name, 0);
}

file_identity identify_name_itself(const std::string& name)
{
    return identify_with_flags(name, FILE_FLAG_OPEN_REPARSE_POINT);
}

// The replacement itself keeps the input's security descriptor and puts its
// attributes back (publish_private_file): nothing to give the private file.
attribute_copy copy_file_attributes(int, int, const file_identity&)
{
    attribute_copy copy;
    copy.mode_set = true;
    copy.access_acl = true;
    return copy;
}

bool copy_file_times(int descriptor, const file_identity& model)
{
    const FILETIME accessed = file_time_of(model.accessed_seconds, model.accessed_nanoseconds);
    const FILETIME modified = file_time_of(model.modified_seconds, model.modified_nanoseconds);
    // The null pointer stands for the creation time, which is left as it is. The handle must have
    // been opened with the right to write attributes, which GENERIC_WRITE includes.
    if (::SetFileTime(handle_of(descriptor), nullptr, &accessed, &modified) == 0) {
        set_last_windows_error(::GetLastError());
        return false;
    }
    return true;
}

// A new file on Windows takes what its directory gives it.
unsigned new_file_permissions()
{
    return 0666;
}

bool set_permissions(int, unsigned)
{
    return true;
}

// The system takes the size of the whole allocation from the start of the file, so the range
// becomes offset + length: 4096 more bytes at 8192 ask for 12288. That sum must not lie below the
// file's end, or the file is cut. A failure is not recorded in last_error.
bool reserve_space(int descriptor, std::int64_t offset, std::int64_t length)
{
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = offset + length;
    return ::SetFileInformationByHandle(handle_of(descriptor), FileAllocationInfo, &allocation, sizeof allocation) != 0;
}

bool release_space_past_end(int descriptor)
{
    const HANDLE handle = handle_of(descriptor);
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle, &size) == 0) {
        return false;
    }
    // An allocation equal to the present size gives back the room reserved beyond the end and
    // leaves the contents whole.
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize = size;
    return ::SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation) != 0;
}

// Room is set aside for a whole file here, not for a range: set below the
// file's end it would cut the file.
std::int64_t next_write_position(int)
{
    return -1;
}

std::int64_t start_of_writes_at_places(int)
{
    return -1;
}

bool set_write_offset(int descriptor, std::uint64_t offset)
{
    LARGE_INTEGER place{};
    place.QuadPart = static_cast<LONGLONG>(offset);
    if (::SetFilePointerEx(handle_of(descriptor), place, nullptr, FILE_BEGIN) == 0) {
        set_last_windows_error(::GetLastError());
        return false;
    }
    return true;
}

// Replaces an existing target file, and returns only once the move has reached the disk.
// MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails with EXDEV and does not
// become a copy.
bool rename_over(const std::string& from, const std::string& to)
{
    if (::MoveFileExW(wide_text(from).c_str(), wide_text(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        set_last_windows_error(::GetLastError());
        return false;
    }
    return true;
}

// DeleteFileW refuses directories and read-only files with an access error, which reaches the
// caller as EACCES.
bool remove_file(const std::string& name)
{
    if (::DeleteFileW(wide_text(name).c_str()) == 0) {
        set_last_windows_error(::GetLastError());
        return false;
    }
    return true;
}

void pause_milliseconds(int milliseconds)
{
    ::Sleep(static_cast<DWORD>(milliseconds));
}

// Counts the processors this process may run on, which can be fewer than the machine has: a mask
// of binary 1011 gives 3. A mask of 0, as for a process spread over several processor groups,
// falls back to the library's count, raised to 1 because that may be 0.
int usable_processors()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) == 0 || process == 0) {
        return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    }
    return std::popcount(static_cast<std::uint64_t>(process));
}

// Windows sets no small limit on the handles a process holds.
std::size_t open_descriptor_limit()
{
    return 16384;
}

std::size_t raise_open_descriptor_limit(std::size_t)
{
    return open_descriptor_limit();
}

// Names are UTF-8 inside kodrix on Windows, whatever the ANSI code page is.
std::string locale_code_set()
{
    return "UTF-8";
}

// The first call gives the room needed with the closing zero, so a variable set to nothing gives 1
// and comes back as an empty string, while one that is not set gives 0 and no value. The second
// gives the length without the zero, which the resize cuts off.
std::optional<std::string> environment_value(const char* name)
{
    const std::wstring wide_name = wide_text(name);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(got);
    return utf8_text(value);
}

// The words in argv have been through the ANSI code page, where characters it lacks are lost, so
// the command line is split again from its wide form. argv serves only if that split fails.
std::vector<std::string> program_arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(utf8_text(words[i]));
    }
    ::LocalFree(words);
    return arguments;
}

// A console gets wide characters, so the text shows correctly whatever its output code page; files
// and pipes get the UTF-8 bytes unchanged. Descriptors above 2 are not tested, so text for them is
// written as bytes.
bool write_text(int descriptor, std::string_view text)
{
    const HANDLE handle = handle_of(descriptor);
    if (descriptor > standard_error_descriptor || !is_console(handle)) {
        return write_all(descriptor, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    const std::wstring characters = wide_text(text);
    for (std::size_t at = 0; at < characters.size();) {
        DWORD put = 0;
        const auto piece = static_cast<DWORD>(std::min(characters.size() - at, console_piece));
        if (::WriteConsoleW(handle, characters.data() + at, piece, &put, nullptr) == 0 || put == 0) {
            set_last_windows_error(::GetLastError());
            return false;
        }
        // The system may take less than a whole piece, so the place moves on by the count it
        // reports, in UTF-16 units and not in bytes.
        at += put;
    }
    return true;
}

// Windows has no file size limit that signals.
void let_writes_past_the_size_limit_fail()
{
}

// Windows has no asynchronous signals: a console's Ctrl+C comes to a thread
// of its own.
std::thread start_without_signals(const std::function<void()>& body)
{
    // If no thread can be started, this one is returned as it is, not joinable: the caller must
    // test joinable() before joining, and do the work some other way.
    std::thread started;
    try {
        started = std::thread(body);
    } catch (const std::exception&) {
        // std::system_error, or std::bad_alloc for the thread's own state
    }
    return started;
}

void end_process(int exit_code)
{
    // A normal exit: handlers set with atexit run and static objects, the descriptor table among
    // them, are destroyed, so other threads should be done with them by then.
    std::exit(exit_code);
}

}  // namespace kodrix
