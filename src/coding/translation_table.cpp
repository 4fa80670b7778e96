// The 256-entry translation table and the coding steps that change it.
#include "coding/translation_table.hpp"

#include <algorithm>

namespace kodrix {

// Coding steps edit the caller's table in place, so a later step overwrites the entries it shares
// with earlier ones; two checks then read the table without changing it.
bool is_identity(const byte_table& table)
{
    return table == identity_table;
}

bool keeps_line_bytes(const byte_table& table)
{
    const auto is_line_byte = [](std::size_t byte) {
        return byte == 0x0D || byte == 0x0A || byte == 0x09 || byte == 0x20;
    };
    for (std::size_t byte = 0; byte < table.size(); ++byte) {
        // Mapping 0x0D to 0x0A fails the first test, mapping 0x41 to 0x20 the second.
        if (is_line_byte(byte) ? table[byte] != byte : is_line_byte(table[byte])) {
            return false;
        }
    }
    return true;
}

void pair_alphabets(const coding_alphabet& from, const coding_alphabet& to, byte_table& table)
{
    const std::size_t length = std::min(from.length, to.length);
    for (std::size_t k = 0; k < length; ++k) {
        // Indexed by the source byte, not by the entry's current value, so successive pairs do not
        // chain.
        table[from.bytes[k]] = to.bytes[k];
    }
}

void apply_coding_pair(coding from, coding to, byte_table& table)
{
    pair_alphabets(alphabet_of(from), alphabet_of(to), table);
}

void apply_table_file(std::span<const unsigned char> bytes, byte_table& table)
{
    const std::size_t used = std::min(bytes.size(), table_file_size);
    // Starting at entry 1, the cap of 255 ends the copy exactly at entry 255.
    std::copy_n(bytes.begin(), used, table.begin() + 1);
    table[0] = 0;
}

}  // namespace kodrix
