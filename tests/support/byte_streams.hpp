// String-backed byte sources and sinks for the filter's tests and benchmarks.
#pragma once

#include "base/byte_stream.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kodrix_test {

// Hands out its text at most `chunk` bytes per read, so that blocks end in
// every possible place (inside a CR LF, inside a tab group). With a random
// state other than 0 each read takes 1 to 300 bytes, drawn from it. With
// `short_read_at` above 0, that read (counted from 1) takes only
// `short_read_size` bytes, as a regular file's read may after a signal.
struct chunked_source {
    std::string text = {};
    std::size_t chunk = std::numeric_limits<std::size_t>::max();
    std::uint64_t random_state = 0;
    int short_read_at = 0;
    std::size_t short_read_size = 0;
    std::size_t position = 0;
    int reads = 0;

    std::size_t next_chunk()
    {
        if (reads == short_read_at) {
            return short_read_size;
        }
        if (random_state == 0) {
            return chunk;
        }
        random_state ^= random_state << 13;
        random_state ^= random_state >> 7;
        random_state ^= random_state << 17;
        return 1 + random_state % 300;
    }

    static std::int64_t read(void* context, unsigned char* data, std::size_t capacity)
    {
        auto& self = *static_cast<chunked_source*>(context);
        ++self.reads;
        const std::size_t size = std::min({self.next_chunk(), capacity, self.text.size() - self.position});
        std::copy_n(self.text.data() + self.position, size, data);
        self.position += size;
        return static_cast<std::int64_t>(size);
    }

    kodrix::byte_source source() { return {this, read}; }
};

// Serves `text` at places, from any thread, `chunk` bytes at most a read (a
// file's read at a place may be short too); a read that would take the byte
// at `fail_at` fails. It has no reads in order.
struct placed_source {
    std::string text = {};
    std::size_t chunk = std::numeric_limits<std::size_t>::max();
    std::uint64_t fail_at = std::numeric_limits<std::uint64_t>::max();
    std::atomic<std::uint64_t> farthest = 0;  // the end of the farthest read

    static std::int64_t read(void*, unsigned char*, std::size_t) { return -1; }

    static std::int64_t read_at(void* context, unsigned char* data, std::size_t capacity, std::uint64_t offset)
    {
        auto& self = *static_cast<placed_source*>(context);
        if (offset >= self.text.size()) {
            return 0;
        }
        const std::size_t size = std::min({capacity, self.chunk, self.text.size() - offset});
        for (std::uint64_t end = self.farthest.load(); end < offset + size;) {
            self.farthest.compare_exchange_weak(end, offset + size);
        }
        if (offset <= self.fail_at && self.fail_at < offset + size) {
            return -1;
        }
        std::copy_n(self.text.data() + offset, size, data);
        return static_cast<std::int64_t>(size);
    }

    kodrix::byte_source source() { return {this, read, read_at}; }
};

// Collects what it is given; refuses every write from `fail_from` on.
struct string_sink {
    std::string text = {};
    int writes = 0;
    int fail_from = std::numeric_limits<int>::max();
    std::vector<std::size_t> sizes = {};  // of each write taken

    static bool write(void* context, const unsigned char* data, std::size_t size)
    {
        auto& self = *static_cast<string_sink*>(context);
        if (self.writes++ >= self.fail_from) {
            return false;
        }
        self.sizes.push_back(size);
        self.text.append(reinterpret_cast<const char*>(data), size);
        return true;
    }

    kodrix::byte_sink sink() { return {this, write}; }

    // The first write but the last after which the bytes taken are no
    // multiple of `bound`, or -1.
    int first_write_off_bound(std::size_t bound) const
    {
        std::uint64_t end = 0;
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
            end += sizes[i];
            if (end % bound != 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};

// Collects what it is given at places, from any thread, as a file would (a
// place past the end leaves zero bytes before it); refuses the writes that
// reach `fail_at` or beyond.
struct placed_sink {
    std::mutex lock;
    std::string text = {};
    int writes = 0;
    std::uint64_t fail_at = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t lowest_refused = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::pair<std::uint64_t, std::size_t>> pieces = {};  // each write's place and size

    static bool write(void*, const unsigned char*, std::size_t) { return false; }  // only places are written

    static bool write_at(void* context, const unsigned char* data, std::size_t size, std::uint64_t offset)
    {
        auto& self = *static_cast<placed_sink*>(context);
        const std::lock_guard<std::mutex> held(self.lock);
        ++self.writes;
        self.pieces.emplace_back(offset, size);
        if (offset + size > self.fail_at) {
            self.lowest_refused = std::min(self.lowest_refused, offset);
            return false;
        }
        if (self.text.size() < offset + size) {
            self.text.resize(offset + size);
        }
        self.text.replace(offset, size, reinterpret_cast<const char*>(data), size);
        return true;
    }

    kodrix::byte_sink sink() { return {this, write, write_at}; }
};

}  // namespace kodrix_test
