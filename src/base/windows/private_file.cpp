// A file only this run can see until it replaces its target, in the Windows build.
#include "base/private_file.hpp"

#include "base/build.hpp"

#include "base/system.hpp"
#include "base/trimmed_output.hpp"
#include "base/windows/handles.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>

namespace kodrix {

namespace {

// The names a Ctrl+C removes. The console runs its handler on a thread of
// its own, so a lock keeps it from falling between a file's creation or
// replacement and the record of it; once `ending` is set, no thread makes
// or replaces a private file any more.
std::mutex names_lock;
std::array<std::string, max_private_files> names;
std::array<bool, max_private_files> taken{};
bool ending = false;

// Windows ends a process that Ctrl+C ends with this code.
constexpr unsigned exit_code_of_control_c = 0xC000013A;

BOOL WINAPI remove_and_end(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    {
        const std::lock_guard<std::mutex> held(names_lock);
        ending = true;
        for (const std::string& name : names) {
            if (!name.empty()) {
                ::DeleteFileW(wide_text(name).c_str());
            }
        }
    }
    const output_to_cut output = stop_writes_for_signal();
    LARGE_INTEGER size{};
    if (output.descriptor >= 0 && output.whole_end != UINT64_MAX &&
        ::GetFileSizeEx(handle_of(output.descriptor), &size) != 0 &&
        output.whole_end < static_cast<std::uint64_t>(size.QuadPart)) {
        cut_file(output.descriptor, output.whole_end);
    }
    if (output.descriptor >= 0) {
        release_space_past_end(output.descriptor);
    }
    ::ExitProcess(exit_code_of_control_c);
}

std::string random_suffix()
{
    static std::mutex lock;
    static std::random_device source;
    const std::lock_guard<std::mutex> held(lock);
    const std::uint64_t value = (static_cast<std::uint64_t>(source()) << 32) | source();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
    return hex;
}

std::wstring full_path(const std::string& name)
{
    const std::wstring wide = wide_text(name);
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return wide;
    }
    std::wstring full(size, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    full.resize(got);
    return full;
}

// Errors of a volume that cannot replace a file in one step (some network
// and FAT volumes); an access or sharing error is the file's own.
bool volume_cannot_replace(DWORD error)
{
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Puts the private file over the target. ReplaceFileW keeps the target's
// security descriptor, but refuses a read-only target and (under Wine)
// drops the hidden attribute: the attributes are cleared before and set
// again after (with the archive bit), and set back where it fails.
bool replace_target(const std::string& from, const std::string& target)
{
    const std::wstring from_path = full_path(from);
    const std::wstring target_path = full_path(target);
    const DWORD attributes = ::GetFileAttributesW(target_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return rename_over(from, target);  // nothing to replace: a new name
    }
    // A link is replaced, not its target, as on POSIX systems: Wine's
    // ReplaceFileW would delete the file a Unix link leads to.
    if (names_a_link(target)) {
        return rename_over(from, target);
    }
    // A target another program holds open without sharing deletion cannot
    // be replaced; asked first, so that ReplaceFileW (which under Wine then
    // leaves a file of its own behind) is not tried.
    const HANDLE deletable =
        ::CreateFileW(target_path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (deletable == INVALID_HANDLE_VALUE) {
        set_last_windows_error(::GetLastError());
        return false;
    }
    ::CloseHandle(deletable);
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        ::SetFileAttributesW(target_path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) == 0) {
        set_last_windows_error(::GetLastError());
        return false;
    }
    bool replaced =
        ::ReplaceFileW(target_path.c_str(), from_path.c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr) != 0;
    if (!replaced) {
        const DWORD error = ::GetLastError();
        replaced = volume_cannot_replace(error) && rename_over(from, target);
        if (!volume_cannot_replace(error)) {
            set_last_windows_error(error);
        }
    }
    // The bytes changed: the file is due for a backup, as any write marks it.
    ::SetFileAttributesW(target_path.c_str(), replaced ? attributes | FILE_ATTRIBUTE_ARCHIVE : attributes);
    return replaced;
}

}  // namespace

std::string directory_of(const std::string& target)
{
    const std::size_t separator = target.find_last_of("/\\");
    if (separator == std::string::npos) {
        // "c:name" stands in the current directory of drive c.
        return target.size() >= 2 && target[1] == ':' ? target.substr(0, 2) : std::string(".");
    }
    return target.substr(0, separator + 1);
}

std::string entry_of(const std::string& target)
{
    const std::size_t separator = target.find_last_of("/\\");
    if (separator == std::string::npos) {
        return target.size() >= 2 && target[1] == ':' ? target.substr(2) : target;
    }
    return target.substr(separator + 1);
}

// A free slot, taken for the file; -1 when all are taken.
int take_slot()
{
    const std::lock_guard<std::mutex> held(names_lock);
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (!taken[i]) {
            taken[i] = true;
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool make_private_file(private_file& file)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::lock_guard<std::mutex> held(names_lock);
        if (ending) {
            break;
        }
        file.name = ".kodrix-" + random_suffix() + ".tmp";
        file.path = path_below(file.directory_name, file.name);
        // No other program may open it while it is written; the handler may
        // still delete it.
        const HANDLE handle = ::CreateFileW(wide_text(file.path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            names[static_cast<std::size_t>(file.slot)] = file.path;
            file.descriptor = adopt_handle(handle);
            return true;
        }
        const DWORD error = ::GetLastError();
        file.name.clear();
        file.path.clear();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            set_last_windows_error(error);
            break;
        }
    }
    return false;
}

void give_back_slot(private_file& file)
{
    if (file.slot >= 0) {
        const std::lock_guard<std::mutex> held(names_lock);
        names[static_cast<std::size_t>(file.slot)].clear();
        taken[static_cast<std::size_t>(file.slot)] = false;
        file.slot = -1;
    }
}

bool name_private_file(private_file&)
{
    return true;  // made under its name
}

bool rename_private_file(private_file& file, const std::string& target)
{
    const std::lock_guard<std::mutex> held(names_lock);
    const bool renamed = !ending && replace_target(file.path, path_below(file.directory_name, target));
    if (!renamed) {
        file.error = last_system_error();
        ::DeleteFileW(wide_text(file.path).c_str());
    }
    names[static_cast<std::size_t>(file.slot)].clear();
    file.name.clear();
    file.path.clear();
    return renamed;
}

void discard_private_file(private_file& file)
{
    if (file.descriptor >= 0) {
        close_descriptor(file.descriptor);
        file.descriptor = -1;
    }
    if (!file.path.empty()) {
        remove_file(file.path);
        file.name.clear();
        file.path.clear();
    }
    give_back_slot(file);
}

// A console whose Ctrl+C the parent turned off keeps it off.
void remove_private_file_on_signals()
{
    static std::once_flag installed;
    std::call_once(installed, [] { ::SetConsoleCtrlHandler(remove_and_end, TRUE); });
}

}  // namespace kodrix
