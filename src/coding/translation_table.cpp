// The 256-entry translation table and the coding steps that change it.
#include "coding/translation_table.hpp"

#include "coding/coding_characters.hpp"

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

namespace {

std::array<bool, 256> alphabet_bytes(coding c)
{
    const coding_alphabet& alphabet = alphabet_of(c);
    std::array<bool, 256> in_alphabet{};
    for (std::size_t k = 0; k < alphabet.length; ++k) {
        in_alphabet[alphabet.bytes[k]] = true;
    }
    return in_alphabet;
}

// Every byte of `from` outside its alphabet whose character `to` has goes
// to that character's byte (its alphabet's, where it has one): the byte
// that -XU then -UY would write, in one step. A letter of `to`'s alphabet
// stands where its code page has another character (K's Ъ at 9A), so no
// other character is taken there.
void pair_characters(coding from, coding to, byte_table& table)
{
    const std::array<bool, 256> in_alphabet = alphabet_bytes(from);
    const code_pages::characters& characters = *characters_of(from);
    for (std::size_t byte = 1; byte < table.size(); ++byte) {
        if (in_alphabet[byte]) {
            continue;
        }
        if (const int found = byte_of(to, characters[byte]); found > 0) {
            table[byte] = static_cast<unsigned char>(found);
        }
    }
}

// The bytes of `from`'s own, each as its code page has it: where that
// character goes in `to`, or nowhere.
template <typename Each>
void for_each_own_byte_by_page(coding from, coding to, Each each)
{
    const code_pages::characters& page = *row_of(from).page;
    for (const alphabet_exception& exception : row_of(from).alphabet_exceptions) {
        if (exception.character != 0) {
            each(exception.byte, byte_of(to, page[exception.byte]));
        }
    }
}

}  // namespace

void apply_coding_pair(coding from, coding to, byte_table& table, byte_reading reading)
{
    pair_alphabets(alphabet_of(from), alphabet_of(to), table);
    pair_characters(from, to, table);
    if (reading == byte_reading::code_page) {
        for_each_own_byte_by_page(from, to, [&](unsigned char byte, int found) {
            table[byte] = found > 0 ? static_cast<unsigned char>(found) : byte;
        });
    }
}

byte_marks bytes_lacking_in_pair(coding from, coding to, byte_reading reading)
{
    const std::array<bool, 256> in_alphabet = alphabet_bytes(from);
    const code_pages::characters& characters = *characters_of(from);
    byte_marks lacking{};
    for (std::size_t byte = 1; byte < lacking.size(); ++byte) {
        lacking[byte] = !in_alphabet[byte] && byte_of(to, characters[byte]) < 0;
    }
    if (reading == byte_reading::code_page) {
        for_each_own_byte_by_page(from, to, [&](unsigned char byte, int found) { lacking[byte] = found <= 0; });
    }
    return lacking;
}

void apply_table_file(std::span<const unsigned char> bytes, byte_table& table)
{
    const std::size_t used = std::min(bytes.size(), table_file_size);
    // Starting at entry 1, the cap of 255 ends the copy exactly at entry 255.
    std::copy_n(bytes.begin(), used, table.begin() + 1);
    table[0] = 0;
}

}  // namespace kodrix
