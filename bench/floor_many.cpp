// The floor of many files in place: per file only the file-system work an in-place conversion does.
//
// Walks the named directories by descriptors (each opened with O_NOFOLLOW,
// entries opened beside their directory), and for each regular file: opens
// and reads it, makes a private unnamed file beside it, writes the same
// bytes, gives it the input's owner, mode and extended attributes, and,
// a batch at a time, flushes the file system once, checks that the input
// is still the file it read and renames the private file over it. Files go
// to `--threads` workers (default: the usable processors).
//
//     floor_many [--threads N] [--batch B] DIRECTORY...
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct entry {
    std::shared_ptr<int> directory;  // closed when the last of its files is done
    std::string name;
    struct stat seen {};
};

void close_directory(int* descriptor)
{
    ::close(*descriptor);
    delete descriptor;
}

// The walk: every regular file below, its directory held open.
void walk(int directory_descriptor, std::vector<entry>& files)
{
    const std::shared_ptr<int> directory(new int(directory_descriptor), close_directory);
    const int listed = ::dup(directory_descriptor);
    DIR* const stream = ::fdopendir(listed);
    if (stream == nullptr) {
        ::close(listed);
        return;
    }
    std::vector<std::string> below;
    while (const dirent* item = ::readdir(stream)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat seen {};
        if (::fstatat(directory_descriptor, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(seen.st_mode)) {
            below.push_back(name);
        } else if (S_ISREG(seen.st_mode)) {
            files.push_back({directory, name, seen});
        }
    }
    ::closedir(stream);
    for (const std::string& name : below) {
        const int sub = ::openat(directory_descriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            walk(sub, files);
        }
    }
}

void copy_attributes(int from, int to, const struct stat& seen)
{
    if (::fchown(to, seen.st_uid, seen.st_gid) != 0) {
        (void)::fchown(to, static_cast<uid_t>(-1), seen.st_gid);
    }
    std::vector<char> names(4096);
    const ssize_t listed = ::flistxattr(from, names.data(), names.size());
    for (ssize_t at = 0; at < listed;) {
        const char* name = names.data() + at;
        std::vector<char> value(65536);
        const ssize_t size = ::fgetxattr(from, name, value.data(), value.size());
        if (size >= 0) {
            (void)::fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0);
        }
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
    }
    (void)::fchmod(to, seen.st_mode & 07777);
}

struct made {
    const entry* file;
    int input;
    int output;
};

bool still_as_read(const made& m)
{
    struct stat now {};
    const struct stat& seen = m.file->seen;
    return ::fstatat(*m.file->directory, m.file->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == seen.st_dev && now.st_ino == seen.st_ino && now.st_size == seen.st_size &&
           now.st_mtim.tv_sec == seen.st_mtim.tv_sec && now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == seen.st_ctim.tv_sec && now.st_ctim.tv_nsec == seen.st_ctim.tv_nsec;
}

// The private file gets a name of its own, then the input's.
void publish(const made& m, int worker, unsigned long number)
{
    const std::string self = "/proc/self/fd/" + std::to_string(m.output);
    const std::string temporary = ".floor_many." + std::to_string(worker) + "." + std::to_string(number);
    const int directory = *m.file->directory;
    if (still_as_read(m) && ::linkat(AT_FDCWD, self.c_str(), directory, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (::renameat(directory, temporary.c_str(), directory, m.file->name.c_str()) != 0) {
            (void)::unlinkat(directory, temporary.c_str(), 0);
        }
    }
    ::close(m.output);
    ::close(m.input);
}

void flush_and_publish(std::vector<made>& batch, int worker, unsigned long& number)
{
    if (batch.empty()) {
        return;
    }
    (void)::syncfs(batch.front().output);
    for (const made& m : batch) {
        publish(m, worker, number++);
    }
    batch.clear();
}

void work(const std::vector<entry>& files, std::atomic<std::size_t>& next, std::size_t batch_size, int worker)
{
    std::vector<made> batch;
    std::vector<unsigned char> bytes;
    unsigned long number = 0;
    for (std::size_t i = next++; i < files.size(); i = next++) {
        const entry& file = files[i];
        const int input = ::openat(*file.directory, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (input < 0) {
            continue;
        }
        bytes.resize(static_cast<std::size_t>(file.seen.st_size) + 1);
        std::size_t size = 0;
        for (ssize_t got; (got = ::read(input, bytes.data() + size, bytes.size() - size)) > 0;) {
            size += static_cast<std::size_t>(got);
            if (size == bytes.size()) {
                bytes.resize(2 * bytes.size());
            }
        }
        const int output = ::openat(*file.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (output < 0) {
            ::close(input);
            continue;
        }
        for (std::size_t put = 0; put < size;) {
            const ssize_t wrote = ::write(output, bytes.data() + put, size - put);
            if (wrote <= 0) {
                break;
            }
            put += static_cast<std::size_t>(wrote);
        }
        copy_attributes(input, output, file.seen);
        batch.push_back({&file, input, output});
        if (batch.size() >= batch_size) {
            flush_and_publish(batch, worker, number);
        }
    }
    flush_and_publish(batch, worker, number);
}

}  // namespace

int main(int argc, char** argv)
{
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    std::size_t batch = 256;
    std::vector<entry> files;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--threads" && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (word == "--batch" && i + 1 < argc) {
            batch = static_cast<std::size_t>(std::atol(argv[++i]));
        } else {
            const int directory = ::open(argv[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (directory < 0) {
                std::fprintf(stderr, "floor_many: %s: %s\n", argv[i], std::strerror(errno));
                return 1;
            }
            walk(directory, files);
        }
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 1; w < threads; ++w) {
        workers.emplace_back(work, std::cref(files), std::ref(next), batch, w);
    }
    work(files, next, batch, 0);
    for (std::thread& worker : workers) {
        worker.join();
    }
    return 0;
}
