// A buffer of bytes that starts at a page boundary.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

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

}  // namespace kodrix
