// The usage and help texts, as data.
#include "help/texts.hpp"

#include "coding/codings.hpp"

#include <array>
#include <cstddef>

namespace kodrix {

namespace {

// ---- Russian text held as UTF-8 in the source, turned into Windows-1251
// ---- bytes at compile time through the W alphabet.

constexpr std::u8string_view cyrillic_order = u8"абвгдеёжзийклмнопрстуфхцчшщьыъэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЬЫЪЭЮЯ";

// Decodes the two-byte UTF-8 sequence at `i` (all Cyrillic letters are one).
consteval char32_t decode_two_bytes(std::u8string_view text, std::size_t i)
{
    // The size test comes first so that `text[i + 1]` is read only when it exists. The masks then
    // demand a lead byte 110xxxxx and a continuation byte 10xxxxxx, so a three-byte character such
    // as a long dash is refused.
    if (i + 1 >= text.size() || (text[i] & 0xE0) != 0xC0 || (text[i + 1] & 0xC0) != 0x80) {
        // In a consteval function a throw that is reached stops the build, so a bad character in
        // the texts never gets as far as a running program.
        throw "help text: only ASCII and Cyrillic letters can be stored";
    }
    // The lead byte gives the upper five bits and the second byte the lower six. For "а", D0 B0:
    // 0x10 << 6 is 0x400, and 0x30 joins it to make U+0430.
    return static_cast<char32_t>(((text[i] & 0x1F) << 6) | (text[i + 1] & 0x3F));
}

// Finds the letter's ordinal in `cyrillic_order` and takes the byte at the same distance from
// `first_cyrillic_position` in the W alphabet. The two orders must therefore agree letter for
// letter; a swap in one of them alone would store wrong letters without any build error.
consteval char windows_1251_letter(char32_t letter)
{
    std::size_t position = 0;
    // `i` steps over the two bytes of a letter while `position` counts letters: "в" stands at i =
    // 4 and has position 2.
    for (std::size_t i = 0; i < cyrillic_order.size(); i += 2, ++position) {
        if (decode_two_bytes(cyrillic_order, i) == letter) {
            return static_cast<char>(alphabet_of(coding::windows_1251).bytes[first_cyrillic_position + position]);
        }
    }
    // Reached by two-byte characters that decode well but are missing from `cyrillic_order`, such
    // as "é". This too stops the build.
    throw "help text: a letter that the W alphabet does not hold";
}

// Lines packed back to back in one buffer, with no terminators or line feeds between them.
template <std::size_t Lines, std::size_t Capacity>
struct stored_lines {
    std::array<char, Capacity> bytes{};
    // One entry more than there are lines, so that the last line also finds its end in the entry
    // after it.
    std::array<std::size_t, Lines + 1> starts{};

    // The view points into this object and must not outlive it; `i` must be below `Lines`.
    constexpr std::string_view line(std::size_t i) const
    {
        return {bytes.data() + starts[i], starts[i + 1] - starts[i]};
    }
};

// Packs the lines one after another, noting where each begins. `Capacity` must hold all the
// converted bytes; the UTF-8 size is always enough, as a character never grows here: "Опции:"
// shrinks from 11 bytes to 6.
template <std::size_t Lines, std::size_t Capacity>
consteval stored_lines<Lines, Capacity> to_windows_1251(const std::array<std::u8string_view, Lines>& utf8)
{
    stored_lines<Lines, Capacity> stored;
    std::size_t n = 0;
    for (std::size_t line = 0; line < Lines; ++line) {
        stored.starts[line] = n;
        const std::u8string_view text = utf8[line];
        for (std::size_t i = 0; i < text.size();) {
            // ASCII bytes are the same in both codings and are copied as they are; anything else
            // has to start a two-byte letter.
            if (text[i] < 0x80) {
                stored.bytes[n++] = static_cast<char>(text[i]);
                i += 1;
            } else {
                stored.bytes[n++] = windows_1251_letter(decode_two_bytes(text, i));
                i += 2;
            }
        }
    }
    // Closes the last line; without it `line(Lines - 1)` would compute its length from a zero.
    stored.starts[Lines] = n;
    return stored;
}

// ---- Each text: its lines before the codings, a line of each coding of the
// ---- registry, and its lines after them.

template <typename Line, std::size_t Before, std::size_t After>
struct text_lines {
    std::array<Line, Before> before;
    std::array<Line, After> after;
};

// The counts 11 and 17 have to follow the lists when a line is added or removed. Too many lines
// fail to compile, but too few leave empty views at the end of a list, which print as blank lines.
constexpr text_lines<std::string_view, 11, 17> usage_parts = {
    {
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
    },
    {
        "               (no coding if omited)",
        "    -$<set>  - Coding table file <set>, no coding if omited",
        "    -w<sec>  - If one of file can not be opened, wait <sec> seconds",
        "    -r       - with -f, convert every file below a directory",
        "    -k       - keep the file's time",
        "    -v       - tell what was done with each file",
        "    --info   - tell the coding and line ends, convert nothing",
        "    --translit - look-alikes for characters the coding lacks",
        "    --binary - with -f, convert binary files too",
        "    --keep-declarations - leave the coding a file declares as it was",
        "    --help   - this text; --version - the version",
        "Argiments:",
        "    InFile   - input file, stdin if omited",
        "    OutFile  - output file, stdout if omited",
        "    Both may contain wildcard * to substitute disk, path, name or ext.",
        "Example:",
        "    kodrix -d -t4 -WD test.cpp ../src-cc/*.cc",
    },
};

// These lines may hold only ASCII and the letters of `cyrillic_order`; typographic quotes or
// dashes would stop the build.
constexpr text_lines<std::u8string_view, 10, 17> russian_parts = {
    {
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
    },
    {
        u8"               (никакой перекодировки, если опция опущена)",
        u8"    -$<set>  - Таблица перекодировки задаётся файлом <set>",
        u8"    -w<sec>  - Если файл не окрывается, ждать <sec> секунд",
        u8"    -r       - вместе с -f: все файлы в каталоге и ниже",
        u8"    -k       - сохранить время файла",
        u8"    -v       - сообщать, что сделано с каждым файлом",
        u8"    --info   - сообщить кодировку и концы строк, ничего не менять",
        u8"    --translit - похожие знаки вместо отсутствующих в кодировке",
        u8"    --binary - вместе с -f: перекодировать и двоичные файлы",
        u8"    --keep-declarations - не менять кодировку, объявленную в файле",
        u8"    --help   - справка по-английски; --version - версия",
        u8"Аргументы:",
        u8"    ВходФайл - входной файл, stdin если опущен",
        u8"    ВыхФайл  - выходной файл, stdout если опущен",
        u8"    Символ * в именах заменяется на путь/имя/расширение другого файла.",
        u8"Пример:",
        u8"    kodrix -d -t4 -WD test.cpp ../src-cc/*.cc",
    },
};

// The lines of a text in order, the codings' lines taken from the registry.
template <typename Line, std::size_t Before, std::size_t After, typename LineOf>
constexpr std::array<Line, Before + codings.size() + After> joined(const text_lines<Line, Before, After>& parts,
                                                                   LineOf line_of)
{
    // The size is the sum of the three parts, so the loops below fill every element exactly once.
    std::array<Line, Before + codings.size() + After> lines{};
    std::size_t n = 0;
    for (const Line& line : parts.before) {
        lines[n++] = line;
    }
    for (const coding_row& row : codings) {
        lines[n++] = line_of(row);
    }
    for (const Line& line : parts.after) {
        lines[n++] = line;
    }
    return lines;
}

constexpr auto usage_lines = joined(usage_parts, [](const coding_row& row) { return row.usage_line; });

// Stays in UTF-8 as the source for `help_lines`; its size also serves as the line count in
// `help_text`.
constexpr auto russian_lines_utf8 = joined(russian_parts, [](const coding_row& row) { return row.help_line; });

// Counts UTF-8 bytes, two for each Cyrillic letter, so it exceeds what the converted text needs.
// The spare bytes stay zero at the end of the buffer, outside every line.
constexpr std::size_t stored_size = [] {
    std::size_t size = 0;
    for (std::u8string_view line : russian_lines_utf8) {
        size += line.size();
    }
    return size;
}();

// The conversion of the whole text happens here, including the registry's `help_line` entries, so
// an unsupported character in one of those also fails the build at this point.
constexpr auto help_lines = to_windows_1251<russian_lines_utf8.size(), stored_size>(russian_lines_utf8);

}  // namespace

// Takes no plan: the lines are joined exactly as stored, whatever coding was asked for.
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
    // Starting from a std::string makes each + an append; two string literals could not be added.
    return std::string("kodrix ") + KODRIX_VERSION + "\n";
}

std::string help_text(const stage_plan& plan)
{
    std::string text;
    for (std::size_t i = 0; i < russian_lines_utf8.size(); ++i) {
        // The line goes in as Windows-1251 bytes, so a plan that reads its input as another coding
        // would garble the letters. It carries no line feed, which is why one is added after the
        // recoding.
        text += recode_text(plan, help_lines.line(i));
        text += '\n';  // untranslated
    }
    return text;
}

}  // namespace kodrix
