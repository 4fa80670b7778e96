// The usage and help texts, as data.
#include "help/texts.hpp"

#include <array>
#include <cstddef>

namespace kodrix {

namespace {

// ---- Russian text held as UTF-8 in the source, turned into Windows-1251
// ---- bytes at compile time through the W alphabet.

constexpr std::u8string_view cyrillic_order =
    u8"абвгдеёжзийклмнопрстуфхцчшщьыъэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЬЫЪЭЮЯ";

// Decodes the two-byte UTF-8 sequence at `i` (all Cyrillic letters are one).
consteval char32_t decode_two_bytes(std::u8string_view text, std::size_t i)
{
    if (i + 1 >= text.size() || (text[i] & 0xE0) != 0xC0 || (text[i + 1] & 0xC0) != 0x80) {
        throw "help text: only ASCII and Cyrillic letters can be stored";
    }
    return static_cast<char32_t>(((text[i] & 0x1F) << 6) | (text[i + 1] & 0x3F));
}

consteval char windows_1251_letter(char32_t letter)
{
    std::size_t position = 0;
    for (std::size_t i = 0; i < cyrillic_order.size(); i += 2, ++position) {
        if (decode_two_bytes(cyrillic_order, i) == letter) {
            return static_cast<char>(coding_alphabets[0].bytes[first_cyrillic_position + position]);
        }
    }
    throw "help text: a letter that the W alphabet does not hold";
}

template <std::size_t Lines, std::size_t Capacity>
struct stored_lines {
    std::array<char, Capacity> bytes{};
    std::array<std::size_t, Lines + 1> starts{};

    constexpr std::string_view line(std::size_t i) const
    {
        return {bytes.data() + starts[i], starts[i + 1] - starts[i]};
    }
};

template <std::size_t Lines, std::size_t Capacity>
consteval stored_lines<Lines, Capacity> to_windows_1251(const std::array<std::u8string_view, Lines>& utf8)
{
    stored_lines<Lines, Capacity> stored;
    std::size_t n = 0;
    for (std::size_t line = 0; line < Lines; ++line) {
        stored.starts[line] = n;
        const std::u8string_view text = utf8[line];
        for (std::size_t i = 0; i < text.size();) {
            if (text[i] < 0x80) {
                stored.bytes[n++] = static_cast<char>(text[i]);
                i += 1;
            } else {
                stored.bytes[n++] = windows_1251_letter(decode_two_bytes(text, i));
                i += 2;
            }
        }
    }
    stored.starts[Lines] = n;
    return stored;
}

// ---- Lines that both texts share, stored once.

constexpr std::string_view coding_line_w = "                 W - Windows ANSI";
constexpr std::string_view coding_line_k = "                 K - KOI-8";
constexpr std::string_view example_line = "    kodrix -d -t4 -WD test.cpp ../src-cc/*.cc";
constexpr std::string_view coding_line_u = "                 U - UTF-8";

constexpr std::array<std::string_view, 27> usage_lines = {
    "KODRIX - translation program for text files",
    "Usage:",
    "    kodrix [options] [InFile] [options] [OutFile] [options]",
    "Options:",
    "    -h|-?    - Russian help, may be combined with -XY or -$ option",
    "    -f       - translate InFile to itself, OutFile can be omited",
    "    -d       - DOS style eoln=CR+LF",
    "    -u       - Unix style eoln=LF",
    "    -t<ntab> - Replace each <ntab> leading blanks by tabulation",
    "    -b<ntab> - Replace each leading tabulation by <ntab> blanks",
    "    -XY      - Translate file from <X> into <Y> coding, where <X>, <Y>:",
    coding_line_w,
    "                 D - DOS (866 code page)",
    coding_line_k,
    "                 I - ISO 8859-5 (russian UNIX)",
    coding_line_u,
    "                 A - found from the text (input only)",
    "               (no coding if omited)",
    "    -$<set>  - Coding table file <set>, no coding if omited",
    "    -w<sec>  - If one of file can not be opened, wait <sec> seconds",
    "    --help   - this text; --version - the version",
    "Argiments:",
    "    InFile   - input file, stdin if omited",
    "    OutFile  - output file, stdout if omited",
    "    Both may contain wildcard * to substitute disk, path, name or ext.",
    "Example:",
    example_line,
};

constexpr std::array<std::u8string_view, 22> russian_lines_utf8 = {
    u8"KODRIX - перекодировка текстовых файлов.",
    u8"Использование:",
    u8"    kodrix [опции] [ВходФайл] [опции] [ВыхФайл] [опции]",
    u8"Опции:",
    u8"    -d       - DOS-овские концы строк eoln=CR+LF",
    u8"    -f       - перекодировать ВходФайл в себя, ВыхФайл можно опустить",
    u8"    -u       - Unix-овские концы строк eoln=LF",
    u8"    -t<ntab> - Заменять каждые <ntab> начальных пробелов табуляцией",
    u8"    -b<ntab> - Заменять каждую начальную табуляцию <ntab> пробелами",
    u8"    -<X><Y>  - Перекодировать из <X> в <Y>, где <X>, <Y> могут быть:",
    u8"                 D - DOS (866 кодовая страница)",
    u8"                 I - ISO 8859-5 (русский UNIX)",
    u8"                 A - определяется по тексту (только вход)",
    u8"               (никакой перекодировки, если опция опущена)",
    u8"    -$<set>  - Таблица перекодировки задаётся файлом <set>",
    u8"    -w<sec>  - Если файл не окрывается, ждать <sec> секунд",
    u8"    --help   - справка по-английски; --version - версия",
    u8"Аргументы:",
    u8"    ВходФайл - входной файл, stdin если опущен",
    u8"    ВыхФайл  - выходной файл, stdout если опущен",
    u8"    Символ * в именах заменяется на путь/имя/расширение другого файла.",
    u8"Пример:",
};

constexpr auto russian_lines = to_windows_1251<22, 2048>(russian_lines_utf8);

constexpr std::array<std::string_view, 26> help_lines = {
    russian_lines.line(0),  russian_lines.line(1),  russian_lines.line(2),  russian_lines.line(3),
    russian_lines.line(4),  russian_lines.line(5),  russian_lines.line(6),  russian_lines.line(7),
    russian_lines.line(8),  russian_lines.line(9),  coding_line_w,          russian_lines.line(10),
    coding_line_k,          russian_lines.line(11), coding_line_u,          russian_lines.line(12),
    russian_lines.line(13), russian_lines.line(14), russian_lines.line(15), russian_lines.line(16),
    russian_lines.line(17), russian_lines.line(18), russian_lines.line(19), russian_lines.line(20),
    russian_lines.line(21), example_line,
};

}  // namespace

std::string usage_text()
{
    std::string text;
    for (std::string_view line : usage_lines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::string version_text()
{
    return std::string("kodrix ") + KODRIX_VERSION + "\n";
}

std::string help_text(const stage_plan& plan)
{
    std::string text;
    for (std::string_view line : help_lines) {
        text += recode_text(plan, line);
        text += '\n';  // untranslated
    }
    return text;
}

}  // namespace kodrix
