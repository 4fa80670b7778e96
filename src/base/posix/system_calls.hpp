// The raw POSIX calls the POSIX build of the system functions is made of.
#pragma once

#include <cstddef>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace kodrix {

// The raw calls the POSIX build is made of. Tests replace an entry to make
// one call fail at a chosen moment; the program itself never does.
struct system_calls {
    int (*open)(const char* name, int flags, mode_t mode);
    ssize_t (*read)(int descriptor, void* data, std::size_t capacity);
    ssize_t (*write)(int descriptor, const void* data, std::size_t size);
    int (*close)(int descriptor);
    int (*fchmod)(int descriptor, mode_t mode);
    int (*fchown)(int descriptor, uid_t owner, gid_t group);
    int (*fdatasync)(int descriptor);
    int (*linkat)(int from_directory, const char* from, int to_directory, const char* to, int flags);
    int (*fallocate)(int descriptor, int mode, off_t offset, off_t length);
    int (*ftruncate)(int descriptor, off_t length);
    int (*futimens)(int descriptor, const struct timespec times[2]);
    ssize_t (*flistxattr)(int descriptor, char* names, std::size_t size);
    ssize_t (*fgetxattr)(int descriptor, const char* name, void* value, std::size_t size);
    int (*fsetxattr)(int descriptor, const char* name, const void* value, std::size_t size, int flags);
    int (*fremovexattr)(int descriptor, const char* name);
    int (*syncfs)(int descriptor);
    ssize_t (*pread)(int descriptor, void* data, std::size_t capacity, off_t offset);
    ssize_t (*pwrite)(int descriptor, const void* data, std::size_t size, off_t offset);
    struct dirent* (*readdir)(DIR* directory);
    int (*closedir)(DIR* directory);
    int (*openat)(int directory, const char* name, int flags, mode_t mode);
    int (*fstatat)(int directory, const char* name, struct stat* status, int flags);
    int (*renameat)(int from_directory, const char* from, int to_directory, const char* to);
    int (*unlinkat)(int directory, const char* name, int flags);
    DIR* (*fdopendir)(int descriptor);
};

system_calls& active_system_calls();
system_calls real_system_calls();

}  // namespace kodrix
