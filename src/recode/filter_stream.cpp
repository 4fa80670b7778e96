// The stream driver of the byte filter: read a block, recode, convert, write.
#include "recode/byte_filter.hpp"

#include "recode/line_filter.hpp"
#include "recode/recode_bytes.hpp"

#include <memory>
#include <new>

namespace kodrix {

namespace {

// The kernel copies to and from page-aligned buffers several times faster than
// to a buffer that malloc has put 16 bytes past a page boundary.
struct aligned_block_deleter {
    void operator()(unsigned char* block) const { ::operator delete[](block, std::align_val_t{4096}); }
};
using aligned_block = std::unique_ptr<unsigned char[], aligned_block_deleter>;

aligned_block allocate_aligned_block(std::size_t size)
{
    return aligned_block(static_cast<unsigned char*>(::operator new[](size, std::align_val_t{4096})));
}

// -d at most doubles a block (every byte an LF), so one converted block fits
// in one write; only -b's blanks and held-back blanks can need more writes.
constexpr std::size_t output_capacity = 2 * filter_block_size;

}  // namespace

filter_outcome filter_stream(const byte_source& source, const byte_sink& sink, const byte_table& table,
                             const filter_settings& settings, fast_paths paths)
{
    const aligned_block input_block = allocate_aligned_block(filter_block_size);
    const aligned_block output_block = allocate_aligned_block(output_capacity);
    unsigned char* const input = input_block.get();
    filter_output out{sink, output_block.get(), output_capacity};
    filter_state state;
    const bool recodes = !is_identity(table);

    for (;;) {
        const std::int64_t got = source.read(source.context, input, filter_block_size);
        if (got < 0) {
            return filter_outcome::read_failed;
        }
        if (got == 0) {
            break;
        }
        const std::size_t size = static_cast<std::size_t>(got);
        if (recodes) {
            recode_bytes(input, size, table, paths);
        }
        filter_block(state, settings, input, size, out, paths);
        flush_output(out);
        if (out.failed) {
            return filter_outcome::write_failed;
        }
    }
    filter_finish(state, out);
    flush_output(out);
    return out.failed ? filter_outcome::write_failed : filter_outcome::completed;
}

filter_outcome filter_stream(const byte_source& source, const byte_sink& sink, const recoding& recoding,
                             const filter_settings& settings, fast_paths paths)
{
    if (!has_stages(recoding)) {
        return filter_stream(source, sink, recoding.table, settings, paths);
    }
    const stage_plan plan = plan_stages(recoding);
    const std::size_t staged_capacity = stage_output_capacity(filter_block_size);
    const aligned_block input_block = allocate_aligned_block(filter_block_size);
    const aligned_block staged_block = allocate_aligned_block(staged_capacity);
    const aligned_block output_block = allocate_aligned_block(output_capacity);
    filter_output out{sink, output_block.get(), output_capacity};
    filter_state state;
    stage_state stages;

    for (;;) {
        const std::int64_t got = source.read(source.context, input_block.get(), filter_block_size);
        if (got < 0) {
            return filter_outcome::read_failed;
        }
        const bool end = got == 0;
        const std::size_t staged = run_stages(plan, stages, input_block.get(), static_cast<std::size_t>(got), end,
                                              staged_block.get());
        filter_block(state, settings, staged_block.get(), staged, out, paths);
        if (end) {
            break;
        }
        flush_output(out);
        if (out.failed) {
            return filter_outcome::write_failed;
        }
    }
    filter_finish(state, out);
    flush_output(out);
    return out.failed ? filter_outcome::write_failed : filter_outcome::completed;
}

}  // namespace kodrix
