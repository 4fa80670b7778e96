#!/usr/bin/env python3
"""Computes the coding detector's statistics of Cyrillic text and writes them
as src/coding/detector_model.hpp.

One model for each language the Cyrillic codings serve: Russian, Ukrainian,
Belarusian, Serbian and Bulgarian. The text comes from Debian packages only:
fortunes-ru and fortunes-bg (/usr/share/games/fortunes/{ru,bg}), manpages-ru,
manpages-uk and manpages-sr (/usr/share/man/{ru,uk,sr}, groff taken out), and
the hunspell word lists (hunspell-ru, -uk, -be, -sr, -bg), whose words are
strung into sentences. Every fifth file of each package, and every fifth word
of each list, in order, is held out: the benchmark (bench/detection.py) makes
its samples from those only, so the model is measured on text it was not made
from. To each language's text come generated kinds of old files, made from its
own lines: lines in capitals, tables and screens of box drawing around them,
and lines joined by blanks into one, as reflowed text is.

The model: each character falls into one of 98 classes (white space, a digit,
ASCII punctuation, the punctuation of typography, a Latin letter in either
case, a blank after the end of a sentence and one after a Latin letter, box
drawing, each of the 44 Cyrillic
letters of the five languages in either case, anything else), and the cost of
a class following another is -log2 of its smoothed probability, in eighths of
a bit, as one byte. The detector reads the bytes under each coding and each
language and takes the reading whose characters cost least; a character of a
class with many members costs also the choice among them
(src/coding/coding_detector.cpp).
    python3 tools/train-detector.py > src/coding/detector_model.hpp
The packages are installed where they are missing.
"""
import glob
import gzip
import math
import os
import random
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codings  # noqa: E402

RUSSIAN = "абвгдеёжзийклмнопрстуфхцчшщъыьэюя"
# The letters of Ukrainian, Belarusian and Serbian beyond the Russian ones.
EXTRA = "іїєґўјљњћђџ"
LOWER = RUSSIAN + EXTRA
UPPER = LOWER.upper()
LETTERS = len(LOWER)
# The punctuation of typography, a class of its own.
TYPOGRAPHIC = "\u00ab\u00bb\u2013\u2014\u2026\u2116\u201c\u201d\u201e\u2018\u2019"
SPACE, DIGIT, PUNCTUATION, TYPOGRAPHY, LATIN_SMALL, LATIN_CAPITAL, SENTENCE_SPACE, BOX, LATIN_SPACE, CYRILLIC_SMALL = range(10)
# A blank after one of these begins a sentence, where a capital is likely.
SENTENCE_END = ".!?\u2026"
CYRILLIC_CAPITAL = CYRILLIC_SMALL + LETTERS
OTHER = CYRILLIC_CAPITAL + LETTERS
CLASSES = OTHER + 1
LANGUAGES = ("ru", "uk", "be", "sr", "bg")
# The letters of each language: a letter it lacks costs at least
# FOREIGN_LETTER there, whatever stray words its text holds.
ALPHABETS = {
    "ru": RUSSIAN,
    "uk": "абвгґдеєжзиіїйклмнопрстуфхцчшщьюя",
    "be": "абвгдеёжзійклмнопрстуўфхцчшыьэюя",
    "sr": "абвгдђежзијклљмнњопрстћуфхцчџш",
    "bg": "абвгдежзийклмнопрстуфхцчшщъьюя",
}
FOREIGN_LETTER = 200


def is_box(c):
    return 0x2500 <= ord(c) <= 0x25A0


def class_of(c):
    o = ord(c)
    if o < 0x80:
        if "a" <= c <= "z":
            return LATIN_SMALL
        if "A" <= c <= "Z":
            return LATIN_CAPITAL
        if "0" <= c <= "9":
            return DIGIT
        if c in " \t\n\r\v\f":
            return SPACE
        return PUNCTUATION
    if c in TYPOGRAPHIC:
        return TYPOGRAPHY
    if is_box(c):
        return BOX
    i = LOWER.find(c)
    if i >= 0:
        return CYRILLIC_SMALL + i
    i = UPPER.find(c)
    if i >= 0:
        return CYRILLIC_CAPITAL + i
    return OTHER


def blank_class(c, after_end, previous):
    """A blank right after a sentence's end, and one right after a Latin
    letter, are classes of their own: after a Latin word a text in no Cyrillic
    coding goes on in Latin letters, a Cyrillic text seldom in one Cyrillic
    letter."""
    if c != " ":
        return SPACE
    if after_end:
        return SENTENCE_SPACE
    if previous in (LATIN_SMALL, LATIN_CAPITAL):
        return LATIN_SPACE
    return SPACE


def classes_of(text):
    """The class of each character, the blanks told apart by blank_class."""
    after_end = False
    previous = SPACE
    for c in text:
        k = class_of(c)
        if k == SPACE:
            k = blank_class(c, after_end, previous)
        after_end = c in SENTENCE_END
        previous = k
        yield k


# ---- The packages' text

def fortune_files(language):
    names = sorted(glob.glob(f"/usr/share/games/fortunes/{language}/*"))
    return [n for n in names if not n.endswith((".dat", ".u8")) and not os.path.islink(n)]


def manual_files(language):
    return sorted(glob.glob(f"/usr/share/man/{language}/**/*.gz", recursive=True))


GROFF_ESCAPE = re.compile(r"\\(f[BIRP]|f\(..|\(..|\[[^]]*\]|\*.|s[-+]?\d|[-&|^e ])")
# Requests whose arguments are no text; of the others (.SH, .B, .TP, ...) the
# arguments are kept, the request itself dropped.
GROFF_NO_TEXT = (".de", ".ds", ".if", ".ie", ".el", ".nr", ".so", ".tr", ".ft", ".ps", ".in", ".ti", ".sp", ".TH")


def manual_text(name):
    with gzip.open(name, "rt", encoding="utf-8", errors="replace") as f:
        lines = []
        for line in f:
            if line.startswith(("'", '.\\"', "\\\"")) or line.startswith(GROFF_NO_TEXT):
                continue
            if line.startswith("."):
                line = line.partition(" ")[2].replace('"', "") or "\n"
            lines.append(GROFF_ESCAPE.sub(lambda m: "-" if m.group(1) == "-" else " ", line))
        return "".join(lines)


def fortune_text(name):
    with open(name, encoding="utf-8", errors="replace") as f:
        return f.read().replace("\n%\n", "\n")


def split(items):
    """Training items and held-out items: every fifth is held out."""
    return [n for i, n in enumerate(items) if i % 5 != 4], [n for i, n in enumerate(items) if i % 5 == 4]


HUNSPELL = {"ru": "ru_RU", "uk": "uk_UA", "be": "be_BY", "sr": "sr_RS", "bg": "bg_BG"}


def word_list(language):
    path = f"/usr/share/hunspell/{HUNSPELL[language]}.dic"
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        words = [line.strip().split("/")[0] for line in f.readlines()[1:]]
    return [w for w in words if w and any(c in LOWER or c in UPPER for c in w)]


def sentences_of(words, count, rng):
    """Lines of words strung together as sentences, the first word capitalized,
    with the typography of printed text now and then: a word in « », a dash
    between clauses, an ellipsis, a number after №."""
    lines = []
    for _ in range(count):
        chosen = [rng.choice(words) for _ in range(rng.randint(3, 12))]
        chosen[0] = chosen[0][:1].upper() + chosen[0][1:]
        if rng.random() < 0.2:
            i = rng.randrange(len(chosen))
            chosen[i] = "\u00ab" + chosen[i] + "\u00bb"
        if rng.random() < 0.2:
            chosen.insert(rng.randrange(1, len(chosen) + 1), "\u2014")
        if rng.random() < 0.05:
            chosen.insert(rng.randrange(len(chosen) + 1), "\u2116 " + str(rng.randint(1, 999)))
        end = "\u2026" if rng.random() < 0.05 else rng.choice(".....,!?:;")
        lines.append(" ".join(chosen) + end)
    return "\n".join(lines) + "\n"


def package_texts(language, part):
    index = 0 if part == "train" else 1
    result = [fortune_text(n) for n in split(fortune_files(language))[index]]
    result += [manual_text(n) for n in split(manual_files(language))[index]]
    return result


def language_text(language, part, rng):
    """The text of one language: its packages, and sentences of its word list
    (all there is of Belarusian)."""
    texts = package_texts(language, part)
    words = split(word_list(language))[0 if part == "train" else 1]
    if words:
        size = sum(len(t) for t in texts)
        lines = max(20000, size // 400) if language == "be" else max(10000, size // 2000)
        texts.append(sentences_of(words, lines, rng))
    return texts


def texts(which):
    """The training or held-out Russian text, as one list of texts (the benchmark's prose)."""
    return package_texts("ru", "train" if which == "train" else "held-out")


# ---- Generated kinds of old files

SINGLE = dict(h="─", v="│", tl="┌", tr="┐", bl="└", br="┘", lt="├", rt="┤", tt="┬", bt="┴", x="┼")
DOUBLE = dict(h="═", v="║", tl="╔", tr="╗", bl="╚", br="╝", lt="╠", rt="╣", tt="╦", bt="╩", x="╬")


def table_of(lines, rng):
    """A table of box drawing, as DOS programs drew them, around a few lines."""
    box = rng.choice((SINGLE, DOUBLE))
    cells = [(line[:rng.randint(10, 40)].strip(), str(rng.randint(1, 99999))) for line in lines]
    width = max(len(c[0]) for c in cells) + 2
    number = max(len(c[1]) for c in cells) + 2
    rows = [box["tl"] + box["h"] * width + box["tt"] + box["h"] * number + box["tr"]]
    for i, (text, value) in enumerate(cells):
        rows.append(box["v"] + " " + text.ljust(width - 1) + box["v"] + value.rjust(number - 1) + " " + box["v"])
        if i + 1 < len(cells) and rng.random() < 0.5:
            rows.append(box["lt"] + box["h"] * width + box["x"] + box["h"] * number + box["rt"])
    rows.append(box["bl"] + box["h"] * width + box["bt"] + box["h"] * number + box["br"])
    return "\n".join(rows) + "\n"


def screen_of(lines, rng):
    """A DOS screen: shades and blocks around a title and a few lines."""
    fill = rng.choice("░▒▓█")
    width = rng.randint(40, 78)
    rows = [fill * width]
    for line in lines:
        text = line[:width - 6].strip()
        rows.append(fill * 2 + " " + text.ljust(width - 6) + " " + fill * 2)
    rows.append(rng.choice("▀▄█") * width)
    return "\n".join(rows) + "\n"


def generated_kinds(texts, rng):
    """From a language's own lines: some in capitals, some in tables and screens,
    and some joined by blanks into one long line, as text reflowed or pasted
    from a page is (a line's first word then follows a blank)."""
    lines = [line for t in texts for line in t.split("\n") if len(line.strip()) > 8]
    if not lines:
        return []
    rng.shuffle(lines)
    share = lines[:max(1, len(lines) // 10)]
    capitals = "\n".join(line.upper() for line in share) + "\n"
    boxes = []
    for i in range(0, len(share), 5):
        group = share[i:i + 5]
        boxes.append(table_of(group, rng) if rng.random() < 0.7 else screen_of(group, rng))
    joined = " ".join(line.strip() for line in lines[len(share):2 * len(share)]) + "\n"
    return [capitals, "".join(boxes), joined]


# ---- The model

def counts_of(texts, members):
    counts = [[0] * CLASSES for _ in range(CLASSES)]
    total = 0
    for text in texts:
        previous = SPACE
        for c, k in zip(text, classes_of(text)):
            counts[previous][k] += 1
            previous = k
            total += 1
            if k in (TYPOGRAPHY, BOX, OTHER):
                members[c] = members.get(c, 0) + 1
    return counts, total


# A class that follows too seldom in a language's text for its row to be
# known (Latin letters in Belarusian, made of word lists) takes the row of
# all the languages together.
FEW_FOLLOWERS = 1000


def costs_of(counts, alphabet, pooled=None):
    alpha = 0.5
    if pooled is not None:
        counts = [row if sum(row) >= FEW_FOLLOWERS else pooled[a] for a, row in enumerate(counts)]
    foreign = {CYRILLIC_SMALL + i for i, c in enumerate(LOWER) if c not in alphabet}
    foreign |= {k + LETTERS for k in foreign}
    costs = []
    for a in range(CLASSES):
        row_total = sum(counts[a]) + alpha * CLASSES
        for b in range(CLASSES):
            cost = min(255, round(-math.log2((counts[a][b] + alpha) / row_total) * 8))
            costs.append(max(cost, FOREIGN_LETTER) if b in foreign else cost)
    # A sample may begin anywhere in a word: its first character costs what
    # the class costs wherever it stands.
    column_totals = [sum(counts[a][b] for a in range(CLASSES)) for b in range(CLASSES)]
    grand = sum(column_totals) + alpha * CLASSES
    first = [min(255, round(-math.log2((column_totals[b] + alpha) / grand) * 8)) for b in range(CLASSES)]
    first = [max(cost, FOREIGN_LETTER) if b in foreign else cost for b, cost in enumerate(first)]
    return costs, first


def write_array(out, name, values, per_line=24):
    out.write(f"inline constexpr std::array<std::uint8_t, {len(values)}> {name} = {{\n")
    for row in range(0, len(values), per_line):
        out.write("    " + ", ".join(str(c) for c in values[row:row + per_line]) + ",\n")
    out.write("};\n")


# Text in no Cyrillic coding: Latin-1 text of the manual pages and fortunes of
# German, French and Spanish, read as Windows-1252. The detector takes no step
# where this reading costs less than every Cyrillic one.
LATIN_LANGUAGES = ("de", "fr", "es")
LATIN_PAGE = "cp1252"


def latin_texts(part):
    index = 0 if part == "train" else 1
    result = []
    for language in LATIN_LANGUAGES:
        result += [fortune_text(n) for n in split(fortune_files(language))[index]]
        result += [manual_text(n) for n in split(manual_files(language))[index][:400]]
    return [t.encode(LATIN_PAGE, errors="ignore").decode(LATIN_PAGE) for t in result]


def latin_page():
    """The character of every byte in Windows-1252; an undefined byte stands for
    the control character of the same value."""
    result = []
    for b in range(256):
        try:
            result.append(bytes([b]).decode(LATIN_PAGE))
        except UnicodeDecodeError:
            result.append(chr(b))
    return result


PACKAGES = ("fortunes-ru", "fortunes-bg", "fortunes-de", "manpages-ru", "manpages-uk", "manpages-sr", "manpages-de",
            "manpages-fr", "manpages-es", "hunspell-ru", "hunspell-uk", "hunspell-be", "hunspell-bg", "hunspell-sr",
            "hunspell-de-de", "hunspell-fr", "hunspell-es")


def install_packages():
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "install-dependencies.sh")
    subprocess.run(["sh", script, *PACKAGES], check=True, stdout=sys.stderr)


def main():
    install_packages()
    rng = random.Random(866)
    members = {}  # how often each character of the classes with many members occurs
    all_counts = []
    sizes = []
    for language in LANGUAGES:
        own = language_text(language, "train", rng)
        counts, total = counts_of(own + generated_kinds(own, rng), members)
        if total < 200_000:
            sys.exit(f"too little {language} text: are the packages of tools/install-dependencies.sh installed?")
        all_counts.append(counts)
        sizes.append(total)
    pooled = [[sum(c[a][b] for c in all_counts) for b in range(CLASSES)] for a in range(CLASSES)]
    models = [costs_of(counts, ALPHABETS[language], pooled) for language, counts in zip(LANGUAGES, all_counts)]

    out = sys.stdout
    out.write("// Statistics of Cyrillic text for the coding detector: for each language, the cost\n")
    out.write("// of one class of character following another. Generated by tools/train-detector.py\n")
    out.write("// from " + ", ".join(f"{n} characters of {lang}" for lang, n in zip(LANGUAGES, sizes)) + "\n")
    out.write("// (Debian's fortunes, manual pages and hunspell word lists); do not edit.\n")
    out.write("#pragma once\n\n#include <array>\n#include <cstdint>\n#include <string_view>\n\n")
    out.write("namespace kodrix::detector_model {\n\n")
    out.write(f"inline constexpr int class_count = {CLASSES};\n")
    out.write(f"inline constexpr int language_count = {len(LANGUAGES)};\n")
    out.write("inline constexpr std::array<std::string_view, language_count> languages = {"
              + ", ".join(f'"{lang}"' for lang in LANGUAGES) + "};\n\n")
    out.write("// costs_<language>[previous * class_count + next]: -log2 of the probability, in\n")
    out.write("// eighths of a bit; first_<language>[class]: the cost of a class that begins the text.\n")
    for language, (costs, first) in zip(LANGUAGES, models):
        write_array(out, f"costs_{language}", costs)
        write_array(out, f"first_{language}", first)
        out.write("\n")
    out.write("struct language_model {\n    const std::array<std::uint8_t, class_count * class_count>* costs;\n")
    out.write("    const std::array<std::uint8_t, class_count>* first;\n};\n\n")
    out.write("inline constexpr std::array<language_model, language_count> models = {{\n")
    for language in LANGUAGES:
        out.write(f"    {{&costs_{language}, &first_{language}}},\n")
    out.write("}};\n\n")

    # The reading of text in no Cyrillic coding: its own costs, and the cost of
    # choosing each byte's character among the members of its class.
    latin_members = {}
    latin = latin_texts("train")
    latin.append(generated_kinds(latin, rng)[0])  # its lines in capitals too
    counts, total = counts_of(latin, latin_members)
    if total < 200_000:
        sys.exit("too little Latin text: are manpages-de, -fr, -es and fortunes-de installed?")
    latin_costs, latin_first = costs_of(counts, "")
    out.write(f"// Text in no Cyrillic coding, from {total} characters of German, French and Spanish,\n")
    out.write("// read as Windows-1252: the costs, and what choosing each byte's character costs among\n")
    out.write("// the members of its class.\n")
    write_array(out, "costs_latin", latin_costs)
    write_array(out, "first_latin", latin_first)
    out.write("inline constexpr language_model latin_model = {&costs_latin, &first_latin};\n")
    # The characters of the bytes are Windows-1252's, the registry's E.
    latin_total = {TYPOGRAPHY: 0, BOX: 0, OTHER: 0}
    for c, n in latin_members.items():
        latin_total[class_of(c)] += n
    latin_possible = {TYPOGRAPHY: len(TYPOGRAPHIC), BOX: 0x25A1 - 0x2500, OTHER: 128}

    def latin_choice(c):
        k = class_of(c)
        # A letter of these languages is a letter, as a Cyrillic one is in its
        # reading: no choice among members to pay for.
        if k not in latin_total or (k == OTHER and c.isalpha()):
            return 0
        n = latin_members.get(c, 0)
        return min(255, round(-math.log2((n + 0.5) / (latin_total[k] + 0.5 * latin_possible[k])) * 8))

    write_array(out, "latin_choices", [latin_choice(c) for c in page])
    out.write("\n")

    # Which member of its class a character is: -log2 of its share of the class
    # in the text, smoothed over as many members as the class may have.
    class_total = {TYPOGRAPHY: 0, BOX: 0, OTHER: 0}
    for c, n in members.items():
        class_total[class_of(c)] += n
    possible = {TYPOGRAPHY: len(TYPOGRAPHIC), BOX: 0x25A1 - 0x2500, OTHER: 4096}

    def choice(n, k):
        return min(255, round(-math.log2((n + 0.5) / (class_total[k] + 0.5 * possible[k])) * 8))

    out.write("// The cost of choosing one character among the members of its class, for the\n")
    out.write("// classes typography, box drawing and other, sorted by character; any other member\n")
    out.write("// of `other` costs unseen_other_choice, of box drawing unseen_box_choice.\n")
    out.write("struct member_choice {\n    char32_t character;\n    std::uint8_t cost;\n};\n\n")
    # Only the characters an 8-bit Cyrillic coding can hold need a cost of their own;
    # any other reads as unseen (emoji, CJK: only UTF-8 holds those).
    held = set()
    for codec in (row["codec"] for row in codings.cyrillic() if row["kind"] == "eight_bit"):
        for b in range(0x80, 0x100):
            try:
                held.add(bytes([b]).decode(codec))
            except UnicodeDecodeError:
                pass
    seen = sorted(((c, n) for c, n in members.items() if c in held or class_of(c) == TYPOGRAPHY),
                  key=lambda item: ord(item[0]))
    out.write(f"inline constexpr std::array<member_choice, {len(seen)}> member_choices = {{{{\n")
    for c, n in seen:
        out.write(f"    {{0x{ord(c):04X}, {choice(n, class_of(c))}}},\n")
    out.write("}};\n\n")
    out.write(f"inline constexpr std::uint8_t unseen_other_choice = {choice(0, OTHER)};\n")
    out.write(f"inline constexpr std::uint8_t unseen_box_choice = {choice(0, BOX)};\n\n")
    out.write("}  // namespace kodrix::detector_model\n")


if __name__ == "__main__":
    main()
