// A buffer of bytes that starts at a page boundary.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace kodrix {

// The kernel copies to and from page-aligned buffers several times faster
// than to a buffer that malloc has put 16 bytes past a page boundary.
inline constexpr std::align_val_t page_alignment{4096};

struct page_buffer_deleter {
    void operator()(unsigned char* bytes) const { ::operator delete[](bytes, page_alignment); }
};

// Owns its bytes; empty (a null pointer) for a size of 0.
struct page_buffer {
    std::unique_ptr<unsigned char[], page_buffer_deleter> bytes;
    std::size_t size = 0;

    unsigned char* data() const { return bytes.get(); }
};

inline page_buffer make_page_buffer(std::size_t size)
{
    if (size == 0) {
        return {};
    }
    return {std::unique_ptr<unsigned char[], page_buffer_deleter>(
                static_cast<unsigned char*>(::operator new[](size, page_alignment))),
            size};
}

// `count` buffers of `size` bytes, each also listed as free; false where the
// memory cannot be had.
inline bool make_page_buffers(std::size_t size, int count, std::vector<page_buffer>& buffers,
                              std::vector<unsigned char*>& free_ones)
{
    try {
        for (int i = 0; i < count; ++i) {
            buffers.push_back(make_page_buffer(size));
            free_ones.push_back(buffers.back().data());
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace kodrix
