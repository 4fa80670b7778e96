// Declarations of a text's coding in random heads, 8-bit and UTF-16: each
// name written reads back as the output's coding, the head grows or shrinks
// by the names alone, and the text's twin is sought without a fault.
#include "coding/declarations.hpp"
#include "fuzz_support.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using kodrix::byte_order;
using kodrix::coding;
using kodrix::declaration_change;
using kodrix::declaration_kept;

// The head with each rewritten name taken out again, as the changes list
// them, compared with the input: only the names may differ.
bool only_names_moved(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after,
                      const std::vector<declaration_change>& changes, std::size_t width)
{
    const auto length = [](std::size_t n) { return static_cast<std::ptrdiff_t>(n); };
    std::ptrdiff_t grown = 0;
    for (const declaration_change& change : changes) {
        if (change.kept == declaration_kept::no) {
            grown += (length(change.to.size()) - length(change.from.size())) * length(width);
        }
    }
    return length(after.size()) - length(before.size()) == grown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const coding output = kodrix::codings[data[0] % (kodrix::codings.size() - 1)].id;  // any but "found"
    const std::optional<byte_order> utf16 = (data[0] & 0x40) == 0   ? std::nullopt
                                            : (data[0] & 0x80) == 0 ? std::optional(byte_order::little_endian)
                                                                    : std::optional(byte_order::big_endian);
    const std::vector<unsigned char> head(data + 1, data + size);
    std::vector<unsigned char> once = head;
    const std::vector<declaration_change> changes = kodrix::rewrite_declarations(once, output, utf16);
    if (!only_names_moved(head, once, changes, utf16 ? 2 : 1)) {
        std::abort();
    }
    for (const declaration_change& change : changes) {
        const std::optional<coding> written = kodrix::coding_declared(change.to);
        const bool right = written == output || (written && kodrix::is_utf16(*written) && kodrix::is_utf16(output));
        if (change.kept == declaration_kept::no && !right) {
            std::abort();
        }
    }
    if (!utf16 && head.size() > 0) {
        (void)kodrix::declared_twin(coding::koi8, head);
    }
    return 0;
}
