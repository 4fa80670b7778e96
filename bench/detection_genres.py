#!/usr/bin/env python3
"""How often `kodrix -AU` gives back the text of each genre of old file, on text
the detector was not trained on (the held-out part of tools/train-detector.py).

Genres: Russian prose at several lengths, capitals, tables and screens of box
drawing (in the codings that hold them), UTF-8 cut short at the end, UTF-8 with
a few stray bytes, text in no Cyrillic coding (Latin-1 German, French and
Spanish from their manual pages, and Italian and Portuguese, which the
detector never learnt from, in CP1252 and ISO 8859-1, which must pass
unchanged), menu words and labels of 4 to 12 letters, and prose of
Ukrainian, Belarusian, Serbian and Bulgarian in each coding that holds all of
its letters. A sample is right when `kodrix -f -AU` leaves the file holding the
sample's UTF-8 (for text in no Cyrillic coding: its own bytes, or the UTF-8 of
its own characters, which a Cyrillic coding that has them at the same bytes
writes). All samples go
through one kodrix run over a directory.
    bench/detection_genres.py [--samples 200] [--kodrix build/release/kodrix] [--show N]
"""
import argparse
import glob
import gzip
import importlib.util
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import codings  # noqa: E402

CODECS = {row["letter"]: row["codec"] for row in codings.cyrillic() if row["kind"] in ("eight_bit", "utf8")}


def trainer():
    script = importlib.util.spec_from_file_location("train", os.path.join(ROOT, "tools/train-detector.py"))
    train = importlib.util.module_from_spec(script)
    script.loader.exec_module(train)
    return train


def runs_of(text, size, count, rng, letters, keep=lambda s: True):
    text = re.sub(r"[ \t]+", " ", text)
    samples = []
    attempts = 0
    while len(samples) < count and attempts < count * 200:
        attempts += 1
        start = rng.randrange(0, max(1, len(text) - size))
        sample = text[start:start + size]
        cyrillic = sum(c in letters for c in sample)
        latin = sum(c.isascii() and c.isalpha() for c in sample)
        if cyrillic > 0 and latin <= cyrillic and "\ufffd" not in sample and keep(sample):
            samples.append(sample)
    return samples


def latin_text(language):
    names = sorted(glob.glob(f"/usr/share/man/{language}/**/*.gz", recursive=True))[4::5]
    parts = []
    for name in names[:200]:
        with gzip.open(name, "rt", encoding="utf-8", errors="replace") as f:
            parts.append(re.sub(r"^[.'].*$|\\\S+", " ", f.read(), flags=re.M))
    return re.sub(r"\s+", " ", " ".join(parts))


def peers_on(cases):
    """Right guesses of enca, uchardet and librcd per genre: a guess is right when
    the sample decoded with the coding it names is the sample's text."""
    script = importlib.util.spec_from_file_location("detection", os.path.join(ROOT, "bench/detection.py"))
    detection = importlib.util.module_from_spec(script)
    script.loader.exec_module(detection)
    detection.install_peers()
    work = tempfile.mkdtemp(prefix="kodrix-peers-")
    helper = os.path.join(work, "rcd")
    subprocess.run(["cc", "-x", "c", "-", "-o", helper, "-lrcd"], input=detection.RCD_HELPER.encode(), check=True)
    stream = b"".join(len(data).to_bytes(4, sys.byteorder) + data for _, _, data, _ in cases)
    rcd = detection.run([helper], stream).decode().split()
    shutil.rmtree(work, ignore_errors=True)
    results = {}
    for (genre, _, data, expected), rcd_guess in zip(cases, rcd):
        # UTF-8 cut short or with stray bytes decodes as no text: naming UTF-8 is right.
        utf8_only = not isinstance(expected, tuple) and detection.decoded(expected, "utf-8") is None
        if isinstance(expected, tuple):
            texts = [expected[1].decode("utf-8")]  # the text of its own characters
        else:
            texts = [] if utf8_only else [expected.decode("utf-8")]
        guesses = {
            "enca": detection.named_guess(detection.run(["enca", "-L", "ru", "-i"], data).decode()),
            "uchardet": detection.named_guess(detection.run(["uchardet"], data).decode()),
            "librcd": detection.RCD[int(rcd_guess)],
        }
        for tool, codec in guesses.items():
            decoded = detection.decoded(data, codec)
            if isinstance(expected, tuple) and codec in ("ascii", "unknown", "latin-1", "cp1252", "windows-1252"):
                decoded = texts[0]  # left as it is
            row = results.setdefault(genre, {}).setdefault(tool, [0, 0])
            row[0] += codec == "utf-8" if utf8_only else decoded in texts
            row[1] += 1
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kodrix", default=os.path.join(ROOT, "build/release/kodrix"))
    parser.add_argument("--samples", type=int, default=200)
    parser.add_argument("--show", type=int, default=0, help="print this many misses of each genre")
    parser.add_argument("--peers", action="store_true", help="also enca, uchardet and librcd, on the same samples")
    args = parser.parse_args()
    train = trainer()
    rng = random.Random(2026)
    letters = set(train.LOWER + train.UPPER)
    ru = " ".join(train.texts("held-out"))
    cases = []  # (genre, coding letter, bytes, expected bytes after -AU)

    # Each sample as the code page has it (as any tool but kodrix's own pairs
    # writes it): K's Ъ at FF, ╬ at BE; D's № at FC, √ at FB.
    def add(genre, letter, text):
        try:
            data = text.encode(CODECS[letter])
        except UnicodeEncodeError:
            return
        cases.append((genre, letter, data, text.encode("utf-8")))

    for size in (12, 25, 50, 200):
        for sample in runs_of(ru, size, args.samples, rng, letters):
            for letter in CODECS:
                add(f"prose {size}", letter, sample)
    for size in (12, 50):
        for sample in runs_of(ru, size, args.samples, rng, letters):
            for letter in CODECS:
                add(f"capitals {size}", letter, sample.upper())
    # Menu words, labels and captions: one or two words of 4 to 12 letters,
    # as they stand, capitalised, and in capitals.
    words = re.findall(r"[А-Яа-яЁё]+(?: [А-Яа-яЁё]+)?", ru)
    short = [w for w in words if 4 <= len(w) <= 12]
    for _ in range(args.samples):
        label = rng.choice(short)
        for form in (label, label[:1].upper() + label[1:], label.upper()):
            for letter in CODECS:
                add("short labels", letter, form)
    lines = [line.strip() for line in ru.split("\n") if len(line.strip()) > 10]
    for _ in range(args.samples):
        group = rng.sample(lines, 4)
        table = train.table_of(group, rng)
        screen = train.screen_of(group, rng)
        rule = "─" * 78 + "\n" + "\n".join(group) + "\n"
        for letter in ("D", "K", "U"):
            add("box table", letter, table)
            add("screen", letter, screen)
            add("prose and a rule", letter, rule)
    for sample in runs_of(ru, 2000, args.samples, rng, letters):
        data = sample.encode("utf-8")
        cut = rng.randrange(10, len(data))
        while cut < len(data) and (data[cut] & 0xC0) == 0x80:
            cut += 1
        if cut < len(data) and data[cut] >= 0xC0:
            cases.append(("cut UTF-8", "U", data[:cut + 1], data[:cut + 1]))
    for sample in runs_of(ru, 3000, args.samples, rng, letters):
        data = bytearray(sample.encode("utf-8"))
        for _ in range(rng.randint(1, 3)):
            at = rng.randrange(len(data))
            while at < len(data) and (data[at] & 0xC0) == 0x80:
                at += 1
            data[at:at] = bytes([rng.choice((0xE9, 0xFF, 0x93, 0xFC))])
        cases.append(("stray bytes", "U", bytes(data), bytes(data)))
    # German, French and Spanish (held-out pages of the languages the Latin
    # reading learnt from), Italian and Portuguese (never learnt from), in
    # CP1252 and in ISO 8859-1.
    for language in ("de", "fr", "es", "it", "pt"):
        text = latin_text(language)
        for size in (50, 200, 1000):
            for _ in range(args.samples):
                start = rng.randrange(0, len(text) - size)
                sample = text[start:start + size]
                for codec in ("cp1252", "latin-1"):
                    data = sample.encode(codec, errors="ignore")
                    if any(b >= 0x80 for b in data):
                        cases.append((f"not Cyrillic {size}", f"{language} {codec}", data,
                                      (data, data.decode(codec).encode("utf-8"))))
    for language in ("uk", "be", "sr", "bg"):
        text = " ".join(train.language_text(language, "held-out", rng))
        for size in (12, 50, 200):
            for sample in runs_of(text, size, args.samples, rng, letters):
                for letter in CODECS:
                    add(f"{language} {size}", letter, sample)

    work = tempfile.mkdtemp(prefix="kodrix-genres-")
    try:
        names = []
        for i, (_, _, data, _) in enumerate(cases):
            name = os.path.join(work, f"s{i:06d}")
            with open(name, "wb") as f:
                f.write(data)
            names.append(name)
        for start in range(0, len(names), 5000):
            subprocess.run([args.kodrix, "-f", "-AU", "-w0"] + names[start:start + 5000],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = {}
        misses = {}
        for name, (genre, letter, data, expected) in zip(names, cases):
            with open(name, "rb") as f:
                got = f.read()
            # Text in no Cyrillic coding is right left as it was, and right
            # written as the UTF-8 of its own characters (« » … are at the
            # same bytes in Windows-1251).
            right = got in expected if isinstance(expected, tuple) else got == expected
            key = (genre, letter)
            total = results.setdefault(key, [0, 0])
            total[0] += right
            total[1] += 1
            if not right:
                misses.setdefault(genre, []).append((letter, data))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    peer_results = peers_on(cases) if args.peers else {}

    genres = []
    for genre, _ in results:
        if genre not in genres:
            genres.append(genre)
    print("right guesses of kodrix -AU, in percent (samples)")
    for genre in genres:
        row = [(letter, r) for (g, letter), r in results.items() if g == genre]
        right = sum(r[0] for _, r in row)
        total = sum(r[1] for _, r in row)
        detail = "  ".join(f"{letter} {100.0 * r[0] / r[1]:.1f}" for letter, r in row)
        peers = "".join(f"  {tool} {100.0 * r[0] / max(1, r[1]):6.2f}" for tool, r in peer_results.get(genre, {}).items())
        print(f"{genre:<20} {100.0 * right / total:6.2f} ({total:5d})   {detail}{'   |' + peers if peers else ''}")
        for letter, data in misses.get(genre, [])[:args.show]:
            print(f"      miss {letter}: {data[:60]!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
