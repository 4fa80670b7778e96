// The floor of any filter through the page cache: a bare copy, one thread reading large blocks, one writing them.
//   floor_copy [--block BYTES] [--buffers N] [--in-turn | --parallel N] [--no-reserve] [--keep-size] INPUT OUTPUT
//   floor_copy --start-only: ends at once, the cost of a static program's start and end
// --parallel N: N threads, each copying every Nth block at its own offset
// (pread and pwrite): the page cache's copies on as many processors.
// The output's space is set aside for the whole input first (unless
// --no-reserve), so that the writes never wait for the file system to find
// room; --keep-size sets it aside without growing the file.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct options {
    std::size_t block = std::size_t{1} << 20;
    std::size_t buffers = 4;
    bool in_turn = false;
    std::size_t parallel = 0;
    bool reserve = true;
    bool keep_size = false;
    const char* input = nullptr;
    const char* output = nullptr;
};

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    std::exit(1);
}

bool write_all(int descriptor, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(descriptor, data, size);
        if (put <= 0) {
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

void copy_in_turn(int in, int out, std::size_t block)
{
    std::vector<char> buffer(block);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            fail("read");
        }
        if (got == 0 || !write_all(out, buffer.data(), static_cast<std::size_t>(got))) {
            if (got != 0) {
                fail("write");
            }
            return;
        }
    }
}

// The reader fills free buffers and queues them; the writer empties them in order.
void copy_threaded(int in, int out, std::size_t block, std::size_t count)
{
    std::vector<std::vector<char>> buffers(count, std::vector<char>(block));
    std::deque<std::pair<std::size_t, ssize_t>> full;
    std::deque<std::size_t> free_ones;
    for (std::size_t i = 0; i < count; ++i) {
        free_ones.push_back(i);
    }
    std::mutex lock;
    std::condition_variable changed;
    std::thread reader([&] {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return !free_ones.empty(); });
                index = free_ones.front();
                free_ones.pop_front();
            }
            const ssize_t got = ::read(in, buffers[index].data(), block);
            {
                const std::lock_guard<std::mutex> held(lock);
                full.emplace_back(index, got);
            }
            changed.notify_all();
            if (got <= 0) {
                return;
            }
        }
    });
    for (;;) {
        std::pair<std::size_t, ssize_t> next;
        {
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held, [&] { return !full.empty(); });
            next = full.front();
            full.pop_front();
        }
        if (next.second <= 0) {
            break;
        }
        if (!write_all(out, buffers[next.first].data(), static_cast<std::size_t>(next.second))) {
            fail("write");
        }
        {
            const std::lock_guard<std::mutex> held(lock);
            free_ones.push_back(next.first);
        }
        changed.notify_all();
    }
    reader.join();
}

void copy_in_parallel(int in, int out, std::size_t block, std::size_t threads, off_t size)
{
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([=] {
            std::vector<char> buffer(block);
            for (off_t at = static_cast<off_t>(t * block); at < size; at += static_cast<off_t>(threads * block)) {
                const ssize_t got = ::pread(in, buffer.data(), block, at);
                if (got < 0) {
                    fail("pread");
                }
                for (ssize_t put = 0; put < got;) {
                    const ssize_t wrote =
                        ::pwrite(out, buffer.data() + put, static_cast<std::size_t>(got - put), at + put);
                    if (wrote <= 0) {
                        fail("pwrite");
                    }
                    put += wrote;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

options parse(int argc, char** argv)
{
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--block" && i + 1 < argc) {
            o.block = std::strtoull(argv[++i], nullptr, 10);
        } else if (word == "--buffers" && i + 1 < argc) {
            o.buffers = std::max<std::size_t>(2, std::strtoull(argv[++i], nullptr, 10));
        } else if (word == "--parallel" && i + 1 < argc) {
            o.parallel = std::strtoull(argv[++i], nullptr, 10);
        } else if (word == "--in-turn") {
            o.in_turn = true;
        } else if (word == "--no-reserve") {
            o.reserve = false;
        } else if (word == "--keep-size") {
            o.keep_size = true;
        } else if (o.input == nullptr) {
            o.input = argv[i];
        } else {
            o.output = argv[i];
        }
    }
    if (o.input == nullptr || o.output == nullptr || o.block == 0) {
        std::fprintf(stderr,
                     "usage: floor_copy [--block BYTES] [--buffers N] [--in-turn] [--no-reserve] "
                     "[--keep-size] INPUT OUTPUT\n");
        std::exit(2);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--start-only") == 0) {
        return 0;
    }
    const options o = parse(argc, argv);
    const int in = ::open(o.input, O_RDONLY);
    if (in < 0) {
        fail(o.input);
    }
    const int out = ::open(o.output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        fail(o.output);
    }
    struct stat status {};
    ::fstat(in, &status);
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (o.reserve && status.st_size > 0) {
        // Where the file system sets no space aside, the copy goes on without.
        (void)::fallocate(out, o.keep_size ? FALLOC_FL_KEEP_SIZE : 0, 0, status.st_size);
    }
    if (o.parallel > 0) {
        copy_in_parallel(in, out, o.block, o.parallel, status.st_size);
    } else if (o.in_turn) {
        copy_in_turn(in, out, o.block);
    } else {
        copy_threaded(in, out, o.block, o.buffers);
    }
    if (::close(out) != 0) {
        fail("close");
    }
    ::close(in);
    return 0;
}
