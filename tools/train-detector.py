#!/usr/bin/env python3
"""Computes the coding detector's statistics of Russian text and writes them
as src/coding/detector_model.hpp.

The text comes from two Debian packages: fortunes-ru (/usr/share/games/fortunes/ru,
every fortune file, UTF-8) and manpages-ru (/usr/share/man/ru, every page, with the
groff requests and escapes taken out). Every fifth file of each, in name order, is
held out: the benchmark (bench/detection.py) cuts its samples from those only, so the
model is measured on text it was not made from.

The model: each character falls into one of 74 classes (white space, a digit, ASCII
punctuation, the punctuation of Russian typography, a Latin letter in either case,
a blank after the end of a sentence, each of the 33 Russian letters in either case,
anything else), and the cost of a
class following another is -log2 of its smoothed probability, in eighths of a bit,
as one byte. The detector reads the bytes under each coding and takes the reading
whose characters cost least; a character of a class with many members costs also
the choice among them (src/coding/coding_detector.cpp).
    python3 tools/train-detector.py > src/coding/detector_model.hpp
"""
import glob
import gzip
import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codings  # noqa: E402

LOWER = "абвгдеёжзийклмнопрстуфхцчшщъыьэюя"
UPPER = LOWER.upper()
# The punctuation of Russian typography, a class of its own.
TYPOGRAPHIC = "\u00ab\u00bb\u2013\u2014\u2026\u2116\u201c\u201d\u201e\u2018\u2019"
SPACE, DIGIT, PUNCTUATION, TYPOGRAPHY, LATIN_SMALL, LATIN_CAPITAL, SENTENCE_SPACE, RUSSIAN_SMALL = range(8)
# A blank after one of these begins a sentence, where a capital is likely.
SENTENCE_END = ".!?\u2026"
RUSSIAN_CAPITAL = RUSSIAN_SMALL + 33
OTHER = RUSSIAN_CAPITAL + 33
CLASSES = OTHER + 1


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
    i = LOWER.find(c)
    if i >= 0:
        return RUSSIAN_SMALL + i
    i = UPPER.find(c)
    if i >= 0:
        return RUSSIAN_CAPITAL + i
    return OTHER


def classes_of(text):
    """The class of each character; a blank right after a sentence's end is a
    class of its own."""
    after_end = False
    for c in text:
        k = class_of(c)
        if k == SPACE and after_end and c == " ":
            k = SENTENCE_SPACE
        after_end = c in SENTENCE_END
        yield k


def fortune_files():
    names = sorted(glob.glob("/usr/share/games/fortunes/ru/*"))
    return [n for n in names if not n.endswith((".dat", ".u8")) and not os.path.islink(n)]


def manual_files():
    return sorted(glob.glob("/usr/share/man/ru/**/*.gz", recursive=True))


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


def split(names):
    """Training files and held-out files: every fifth file is held out."""
    return [n for i, n in enumerate(names) if i % 5 != 4], [n for i, n in enumerate(names) if i % 5 == 4]


def texts(which):
    """The training or the held-out text of both packages, as one list of texts."""
    part = 0 if which == "train" else 1
    result = [fortune_text(n) for n in split(fortune_files())[part]]
    result += [manual_text(n) for n in split(manual_files())[part]]
    return result


def main():
    counts = [[0] * CLASSES for _ in range(CLASSES)]
    members = {}  # how often each character of the two classes with many members occurs
    total = 0
    for text in texts("train"):
        previous = SPACE
        for c, k in zip(text, classes_of(text)):
            counts[previous][k] += 1
            previous = k
            total += 1
            if k in (TYPOGRAPHY, OTHER):
                members[c] = members.get(c, 0) + 1
    if total < 1_000_000:
        sys.exit("too little text: are fortunes-ru and manpages-ru installed?")
    alpha = 0.5
    costs = []
    for a in range(CLASSES):
        row_total = sum(counts[a]) + alpha * CLASSES
        for b in range(CLASSES):
            p = (counts[a][b] + alpha) / row_total
            costs.append(min(255, round(-math.log2(p) * 8)))
    out = sys.stdout
    out.write("// Statistics of Russian text for the coding detector: the cost of one class of\n")
    out.write(f"// character following another. Generated by tools/train-detector.py from {total} characters\n")
    out.write("// of Debian's fortunes-ru and manpages-ru; do not edit.\n")
    out.write("#pragma once\n\n#include <array>\n#include <cstdint>\n\nnamespace kodrix::detector_model {\n\n")
    out.write(f"inline constexpr int class_count = {CLASSES};\n\n")
    out.write("// costs[previous * class_count + next]: -log2 of the probability, in eighths of a bit.\n")
    out.write(f"inline constexpr std::array<std::uint8_t, {CLASSES * CLASSES}> costs = {{\n")
    for row in range(0, len(costs), 20):
        out.write("    " + ", ".join(str(c) for c in costs[row:row + 20]) + ",\n")
    out.write("};\n\n")
    # A sample may begin anywhere in a word: its first character costs what
    # the class costs wherever it stands.
    column_totals = [sum(counts[a][b] for a in range(CLASSES)) for b in range(CLASSES)]
    grand = sum(column_totals) + alpha * CLASSES
    first = [min(255, round(-math.log2((column_totals[b] + alpha) / grand) * 8)) for b in range(CLASSES)]
    out.write("// first_costs[class]: the cost of a class that begins the text.\n")
    out.write(f"inline constexpr std::array<std::uint8_t, {CLASSES}> first_costs = {{\n")
    for row in range(0, len(first), 20):
        out.write("    " + ", ".join(str(c) for c in first[row:row + 20]) + ",\n")
    out.write("};\n\n")
    # Which member of its class a character is: -log2 of its share of the class
    # in the text, smoothed over as many members as the class may have.
    class_total = {TYPOGRAPHY: 0, OTHER: 0}
    for c, n in members.items():
        class_total[class_of(c)] += n
    possible = {TYPOGRAPHY: len(TYPOGRAPHIC), OTHER: 4096}

    def choice(n, k):
        return min(255, round(-math.log2((n + 0.5) / (class_total[k] + 0.5 * possible[k])) * 8))

    out.write("// The cost of choosing one character among the members of its class, for the\n")
    out.write("// classes typography and other, sorted by character; any other member of\n")
    out.write("// `other` costs unseen_other_choice.\n")
    out.write("struct member_choice {\n    char32_t character;\n    std::uint8_t cost;\n};\n\n")
    # Only the characters an 8-bit coding can hold need a cost of their own;
    # any other reads as unseen (emoji, CJK: only UTF-8 holds those).
    held = set()
    for codec in (row["codec"] for row in codings.eight_bit()):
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
    out.write(f"inline constexpr std::uint8_t unseen_other_choice = {choice(0, OTHER)};\n\n")
    out.write("}  // namespace kodrix::detector_model\n")


if __name__ == "__main__":
    main()
