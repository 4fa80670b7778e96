/*
 * Builds the 256-entry map used to recode bytes, either by pairing two alphabets position by
 * position or by reading entries from a file. Both ways overwrite only some entries, so the
 * table's earlier contents matter: after an identity fill, untouched bytes pass unchanged.
 */
#include "recode/translation_table.hpp"

#include "main/fatal_error.hpp"
#include "main/platform.hpp"

#include <algorithm>

namespace kodrix {

// All zeros until filled, which would map every byte to 0.
byte_table translation_table{};

void fill_identity(byte_table& table)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<unsigned char>(i);
    }
}

// filter_stream skips recoding when this holds.
bool is_identity(const byte_table& table)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i] != i) {
            return false;
        }
    }
    return true;
}

const coding_alphabet* find_coding(char letter)
{
    for (const coding_alphabet& alphabet : coding_alphabets) {
        if (alphabet.letter == letter) {
            return &alphabet;
        }
    }
    return nullptr;
}

void pair_alphabets(const coding_alphabet& from, const coding_alphabet& to, byte_table& table)
{
    // The shorter alphabet sets the limit; surplus letters of the longer one keep their entries.
    const std::size_t length = std::min(from.length, to.length);
    for (std::size_t k = 0; k < length; ++k) {
        table[from.bytes[k]] = to.bytes[k];
    }
}

void apply_coding_pair(char input_letter, char output_letter, byte_table& table)
{
    const coding_alphabet* from = find_coding(input_letter);
    const coding_alphabet* to = find_coding(output_letter);
    if (from == nullptr) {
        fatal_error("Unknown input coding");
    }
    if (to == nullptr) {
        fatal_error("Unknown output coding");
    }
    pair_alphabets(*from, *to, table);
}

bool read_table_file(const std::string& name, byte_table& table)
{
    const int descriptor = open_for_reading(name);
    if (descriptor < 0) {
        return false;
    }
    // Byte 0 maps to itself and is not stored in the file, whose first byte becomes entry 1.
    table[0] = 0;
    // Like one fread of 255 bytes: keep reading until 255 bytes, the end or an
    // error; whatever arrived stays in the table.
    std::size_t filled = 0;
    while (filled < table.size() - 1) {
        // A short read continues where it stopped: after 100 bytes, the next starts at entry 101
        // with 155 left.
        const std::int64_t got = read_some(descriptor, table.data() + 1 + filled, table.size() - 1 - filled);
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    close_descriptor(descriptor);
    return true;
}

void load_table_file(const std::string& name, byte_table& table)
{
    if (!read_table_file(name, table)) {
        fatal_error("Can not open coding table file");
    }
}

}  // namespace kodrix
