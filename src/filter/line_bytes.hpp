// The bytes the line rules act on, the line end they write, and the groups
// of blanks that -t makes into TABs.
#pragma once

#include "filter/output_buffer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kodrix {

inline constexpr unsigned char blank = 0x20;
inline constexpr unsigned char tab = 0x09;
inline constexpr unsigned char carriage_return = 0x0D;
inline constexpr unsigned char line_feed = 0x0A;

// The line end written for an LF: CR LF under -d, else the LF alone. `dst`
// has room for two bytes; returns the place after what it wrote.
inline unsigned char* put_line_end_at(unsigned char* dst, bool dos)
{
    if (dos) {
        *dst++ = carriage_return;
    }
    *dst++ = line_feed;
    return dst;
}

inline void put_line_end(output_buffer& out, bool dos)
{
    if (out.capacity - out.used < 2) {
        flush_output(out);
    }
    out.used = static_cast<std::size_t>(put_line_end_at(out.buffer + out.used, dos) - out.buffer);
}

// How many groups of `width` blanks a count of blanks makes, and how many
// blanks they leave, for the small counts of ordinary indentation: a table
// lookup instead of a division.
struct blank_groups {
    static constexpr std::int64_t size = 64;
    std::array<std::uint8_t, size> groups{};
    std::array<std::uint8_t, size> left{};
    // For a run of that many blanks, as bits from its first: the blanks
    // that end a complete group and the others of complete groups (the
    // vector copy's TABs and dropped blanks under -t).
    std::array<std::uint64_t, size> group_end_bits{};
    std::array<std::uint64_t, size> inner_group_bits{};
    std::int64_t width = 0;  // no groups at all where it is 0 or below

    explicit blank_groups(std::int64_t group_width) : width(group_width)
    {
        std::uint64_t ends = 0;
        for (std::int64_t blanks = 0; blanks < size && width > 0; ++blanks) {
            const std::int64_t complete = blanks / width;
            groups[static_cast<std::size_t>(blanks)] = static_cast<std::uint8_t>(complete);
            left[static_cast<std::size_t>(blanks)] = static_cast<std::uint8_t>(blanks % width);
            const std::int64_t in_groups = complete * width;
            const std::uint64_t in_complete_groups = in_groups == 0 ? 0 : ~std::uint64_t{0} >> (size - in_groups);
            group_end_bits[static_cast<std::size_t>(blanks)] = ends;  // each closes a complete group
            inner_group_bits[static_cast<std::size_t>(blanks)] = in_complete_groups & ~ends;
            if (blanks % width == width - 1) {
                ends |= std::uint64_t{1} << blanks;
            }
        }
    }

    // Adds `run` blanks to the held ones; returns how many groups they
    // complete and leaves the rest held.
    std::int64_t complete_groups(std::int64_t& held, std::int64_t run) const
    {
        const std::int64_t blanks = held + run;
        const std::int64_t complete = blanks < size ? groups[static_cast<std::size_t>(blanks)] : blanks / width;
        held = blanks - complete * width;
        return complete;
    }
};

}  // namespace kodrix
