// The system functions both builds share, made of the ones each build has.
#include "base/system.hpp"

#include "base/build.hpp"

#include <cerrno>
#include <chrono>

namespace kodrix {

filled_read read_fully(int descriptor, unsigned char* data, std::size_t size)
{
    filled_read result;
    while (result.size < size) {
        // With `size` 10 and a first read of 4 bytes, the next asks for 6 at data + 4.
        const std::int64_t got = read_some(descriptor, data + result.size, size - result.size);
        if (got <= 0) {
            // Zero is the end of the input, no failure; the bytes that came before an error stay
            // counted in `size`.
            result.failed = got < 0;
            break;
        }
        result.size += static_cast<std::size_t>(got);
    }
    return result;
}

std::size_t write_until_failure(int descriptor, const unsigned char* data, std::size_t size)
{
    // Null means no place is given; a pointer to 0 would mean the file's start.
    return write_pieces(descriptor, data, size, nullptr);
}

std::size_t write_at_until_failure(int descriptor, const unsigned char* data, std::size_t size, std::uint64_t offset)
{
    return write_pieces(descriptor, data, size, &offset);
}

bool write_all(int descriptor, const unsigned char* data, std::size_t size)
{
    return write_until_failure(descriptor, data, size) == size;
}

bool open_may_work_later(int error)
{
    return error == EMFILE || error == ENFILE || error == EBUSY;
}

bool lacks_space(int error)
{
#ifdef EDQUOT
    if (error == EDQUOT) {
        return true;
    }
#endif
    return error == ENOSPC;
}

bool same_file(const file_identity& a, const file_identity& b)
{
    // Inode numbers repeat across devices, so both must match. Two missing files, all zeros by
    // default, would match without the `exists` tests.
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

std::int64_t steady_nanoseconds()
{
    using namespace std::chrono;
    // The clock's epoch is unspecified: only differences between two results mean anything.
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace kodrix
