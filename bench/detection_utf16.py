#!/usr/bin/env python3
"""How often kodrix takes UTF-16 text for UTF-16 in its order, with and without
a byte order mark, for short runs of Russian and Ukrainian (the held-out part of
the detector's text, tools/train-detector.py) and English (the GPL's text), and
how often 8-bit text of the same runs is taken for UTF-16 (never, it should be).
Each sample is a file; `kodrix --info` names the coding of each.
    bench/detection_utf16.py [--samples 300] [--kodrix build/release/kodrix]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import detection  # noqa: E402

SIZES = (12, 50, 200)
FORMS = (("LE, mark", "utf-16-le", True, "L"), ("LE, no mark", "utf-16-le", False, "L"),
         ("BE, mark", "utf-16-be", True, "B"), ("BE, no mark", "utf-16-be", False, "B"))


def runs_of(text, size, count, rng):
    samples = []
    while len(samples) < count:
        start = rng.randrange(0, len(text) - size)
        sample = text[start:start + size]
        if "\ufffd" not in sample and sample.strip():
            samples.append(sample)
    return samples


def letters_found(kodrix, files):
    out = subprocess.run([kodrix, "--info"] + files, stdout=subprocess.PIPE, check=False).stdout.decode()
    return [line.split()[0] for line in out.splitlines()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--samples", type=int, default=300)
    parser.add_argument("--kodrix", default=os.path.join(ROOT, "build/release/kodrix"))
    args = parser.parse_args()
    rng = random.Random(39)
    russian, train = detection.held_out_text()
    ukrainian = " ".join(" ".join(train.language_text("uk", "held-out", random.Random(5))).split())
    with open("/usr/share/common-licenses/GPL-3", encoding="utf-8") as f:
        english = " ".join(f.read().split())
    languages = (("Russian", russian, "cp1251"), ("Ukrainian", ukrainian, "cp1251"), ("English", english, "cp1252"))
    print("| text | chars | " + " | ".join(name for name, *_ in FORMS) + " | 8-bit taken for UTF-16 |")
    print("|---|---|" + "---|" * (len(FORMS) + 1))
    with tempfile.TemporaryDirectory() as work:
        for language, text, eight_bit in languages:
            for size in SIZES:
                samples = runs_of(text, size, args.samples, rng)
                cells = []
                for _, codec, marked, letter in FORMS:
                    files = []
                    for k, sample in enumerate(samples):
                        path = os.path.join(work, f"{k}.txt")
                        with open(path, "wb") as f:
                            f.write(("\ufeff" if marked else "") .encode(codec) + sample.encode(codec))
                        files.append(path)
                    found = letters_found(args.kodrix, files)
                    cells.append(f"{100 * sum(g == letter for g in found) / len(samples):.1f}%")
                files = []
                for k, sample in enumerate(samples):
                    path = os.path.join(work, f"{k}.txt")
                    with open(path, "wb") as f:
                        f.write(sample.encode(eight_bit, errors="replace"))
                    files.append(path)
                wrong = sum(g in ("L", "B") for g in letters_found(args.kodrix, files))
                print(f"| {language} | {size} | " + " | ".join(cells) + f" | {wrong} of {len(samples)} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
