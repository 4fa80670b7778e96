#!/usr/bin/env python3
"""How often `kodrix -AU` finds the coding of short Russian texts, beside enca,
uchardet and librcd.

Samples are runs of N characters (white space taken as one blank) of Russian
prose: at least one Cyrillic letter, no more Latin letters than Cyrillic ones,
and letters for at least half of the characters that are not blanks (the
manual pages hold whole paragraphs left in English, and formulas and tables;
--any-run counts those too). They are cut from the held-out part of the text the detector was
not trained on (tools/train-detector.py) and written in each coding the detector may find. A guess is right when it gives back exactly the sample's text: for
kodrix, when `kodrix -AU` writes the sample's UTF-8; for the others, when the
sample decoded with the coding they name is the sample (so where two codings
give the same text, either is right). Installs enca, uchardet and librcd-dev
where they are missing.
    bench/detection.py [--samples 300] [--kodrix build/release/kodrix] [--genres]
"""
import argparse
import importlib.util
import os
import random
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import codings  # noqa: E402

# Every coding the detector may find: the registry's 8-bit codings and UTF-8.
CODINGS = tuple((row["letter"], row["codec"]) for row in codings.cyrillic() if row["kind"] in ("eight_bit", "utf8"))
SIZES = (12, 25, 50, 100, 200, 800)
# What the other tools call the codings, as Python codecs.
NAMES = {"cp1251": "cp1251", "windows-1251": "cp1251", "ibm866": "cp866", "cp866": "cp866",
         "koi8-r": "koi8_r", "koi8r": "koi8_r", "iso-8859-5": "iso8859_5", "iso8859-5": "iso8859_5",
         "utf-8": "utf-8", "ascii": "ascii", "us-ascii": "ascii", "iso-8859-1": "latin-1",
         "maccyrillic": "mac_cyrillic", "mac-cyrillic": "mac_cyrillic", "koi8-u": "koi8_u",
         "cp1250": "cp1250", "windows-1250": "cp1250", "iso-8859-2": "iso8859_2"}
RCD = ("cp1251", "koi8_r", "utf-8", "cp866", "latin-1")
RCD_HELPER = r"""
#include <librcd.h>
#include <stdio.h>
#include <stdlib.h>
int main(void) {
    unsigned length;
    static char buffer[1 << 16];
    while (fread(&length, sizeof length, 1, stdin) == 1 && length < sizeof buffer) {
        if (fread(buffer, 1, length, stdin) != length) return 1;
        printf("%d\n", (int)rcdGetRussianCharset(buffer, (int)length));
    }
    return 0;
}
"""


def install_peers():
    missing = [p for p, path in (("enca", "/usr/bin/enca"), ("uchardet", "/usr/bin/uchardet"),
                                 ("librcd-dev", "/usr/include/librcd.h")) if not os.path.exists(path)]
    if missing:
        subprocess.run(["sh", os.path.join(ROOT, "tools/install-dependencies.sh")] + missing, check=True)


def held_out_text():
    # The trainer's name has a hyphen, so it is loaded from its path.
    script = importlib.util.spec_from_file_location("train", os.path.join(ROOT, "tools/train-detector.py"))
    train = importlib.util.module_from_spec(script)
    script.loader.exec_module(train)
    return re.sub(r"\s+", " ", " ".join(train.texts("held-out"))), train


def cut_samples(text, train, size, count, rng, any_run=False):
    cyrillic = set(train.LOWER + train.UPPER)
    samples = []
    while len(samples) < count:
        start = rng.randrange(0, len(text) - size)
        sample = text[start:start + size]
        russian = sum(c in cyrillic for c in sample)
        latin = sum(c.isascii() and c.isalpha() for c in sample)
        printed = sum(c != " " for c in sample)
        prose = latin <= russian and 2 * (russian + latin) >= printed
        if russian > 0 and (any_run or prose) and "\ufffd" not in sample:
            samples.append(sample)
    return samples


def decoded(data, codec):
    try:
        return data.decode(codec)
    except (UnicodeDecodeError, LookupError):
        return None


def named_guess(output):
    name = output.strip().split(":")[-1].strip().lower()
    return NAMES.get(name, name)


def run(command, data):
    return subprocess.run(command, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kodrix", default=os.path.join(ROOT, "build/release/kodrix"))
    parser.add_argument("--samples", type=int, default=300, help="samples of each size in each coding")
    parser.add_argument("--any-run", action="store_true", help="also runs that are mostly Latin letters")
    parser.add_argument("--genres", action="store_true",
                        help="each genre of old file instead (bench/detection_genres.py), beside the same peers")
    args = parser.parse_args()
    if args.genres:
        return subprocess.run([sys.executable, os.path.join(ROOT, "bench/detection_genres.py"), "--peers",
                               "--samples", str(args.samples), "--kodrix", args.kodrix]).returncode
    install_peers()
    text, train = held_out_text()
    rng = random.Random(1251)
    work = tempfile.mkdtemp()
    helper = os.path.join(work, "rcd")
    subprocess.run(["cc", "-x", "c", "-", "-o", helper, "-lrcd"], input=RCD_HELPER.encode(), check=True)
    tools = ("kodrix", "enca", "uchardet", "librcd")
    kind = "any runs with a Cyrillic letter" if args.any_run else "Russian prose"
    print(f"right guesses of {args.samples} samples ({kind}) per size and coding, in percent "
          f"(held-out text: {len(text)} characters)")
    print(f"{'N':>4} {'coding':<7}" + "".join(f"{t:>10}" for t in tools))
    for size in SIZES:
        samples = cut_samples(text, train, size, args.samples, rng, args.any_run)
        totals = {t: [0, 0] for t in tools}
        for letter, codec in CODINGS:
            right = {t: 0 for t in tools}
            written = []
            for sample in samples:
                try:
                    written.append((sample, sample.encode(codec)))
                except UnicodeEncodeError:
                    continue  # a character the coding cannot hold
            stream = b"".join(len(d).to_bytes(4, sys.byteorder) + d for _, d in written)
            rcd = run([helper], stream).decode().split()
            for (sample, data), rcd_guess in zip(written, rcd):
                expected = sample.encode("utf-8")
                right["kodrix"] += run([args.kodrix, "-AU"], data) == expected
                right["enca"] += decoded(data, named_guess(run(["enca", "-L", "ru", "-i"], data).decode())) == sample
                right["uchardet"] += decoded(data, named_guess(run(["uchardet"], data).decode())) == sample
                right["librcd"] += decoded(data, RCD[int(rcd_guess)]) == sample
            line = f"{size:>4} {letter + ' (' + str(len(written)) + ')':<7}"
            for t in tools:
                totals[t][0] += right[t]
                totals[t][1] += len(written)
                line += f"{100.0 * right[t] / max(1, len(written)):>10.1f}"
            print(line, flush=True)
        print(f"{size:>4} {'all':<7}" + "".join(f"{100.0 * totals[t][0] / max(1, totals[t][1]):>10.2f}" for t in tools),
              flush=True)
    subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
