#!/usr/bin/env python3
"""Times kodrix against cat, cp and a pipeline of standard tools.

Every round runs all commands once, one after the other, so that each ratio is
taken between runs made under the same machine load; the medians of the
per-round times and ratios are printed with their minimum and maximum. With
--kodrix-before a second binary runs every kodrix job in the same rounds, so
that a change is measured against the code before it. Inputs are generated
deterministically.
"""
import argparse
import glob
import hashlib
import os
import random
import resource
import shlex
import statistics
import subprocess
import sys
import time

WORDS = ("съешь же ещё этих мягких французских булок да выпей чаю "
         "ЖИРНЫЕ ЩУКИ ЦАПЛЯ ФЫРКАЕТ ЮЛА ВЕРТИТСЯ ЪЁ № 1234567890 "
         "int main return for while if else struct void").split()


def make_text(size, seed=1251, tabbed=False):
    """Windows-1251 text with LF line ends and lines indented by blanks; with
    `tabbed`, each group of four leading blanks is a TAB instead."""
    rng = random.Random(seed)
    lines = []
    for _ in range(4000):
        groups, rest = rng.randrange(0, 5), rng.choice((0, 0, 0, 2))
        indent = ("\t" * groups if tabbed else " " * (4 * groups)) + " " * rest
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 14)))
        lines.append(indent + words + "\n")
    block = "".join(lines).encode("cp1251")
    repeats = size // len(block) + 1
    return (block * repeats)[:size].rsplit(b"\n", 1)[0] + b"\n"


def ensure_file(path, size, tabbed=False):
    if os.path.exists(path) and os.path.getsize(path) > 0:
        return
    data = make_text(min(size, 64 << 20), tabbed=tabbed)
    with open(path, "wb") as f:
        written = 0
        while written < size:
            piece = data[: size - written]
            f.write(piece)
            written += len(piece)


def tr_sets():
    """The W-to-D recoding as two tr sets of octal escapes."""
    src, dst = [], []
    for b in range(0x80, 0x100):
        ch = bytes([b]).decode("cp1251", errors="ignore")
        if not ch:
            continue
        try:
            d = ch.encode("cp866")
        except UnicodeEncodeError:
            continue
        if d[0] != b:
            src.append("\\%03o" % b)
            dst.append("\\%03o" % d[0])
    return "".join(src), "".join(dst)


# With --cores, every command and all its children run on these processors only.
CORES = ""
# Unless --overwrite, the output file is removed before each timed command and
# what is still to be written back goes to disk, both outside its time:
# emptying the file the previous command left, and the write-back of its
# 256 MiB, would be charged to whichever command happened to run next.
FRESH_OUTPUT = ""
# With --standard-output, every job against the floor is also timed writing
# to its standard output, redirected to the same file.
STANDARD_OUTPUT = False


def timed(command):
    if CORES:
        command = f"taskset -c {CORES} bash -c {shlex.quote(command)}"
    if FRESH_OUTPUT and os.path.exists(FRESH_OUTPUT):
        os.remove(FRESH_OUTPUT)
    # The disk is brought up to date outside the time, in both ways of
    # measuring: no run pays for the write-back of the one before.
    os.sync()
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, executable="/bin/bash")
    return time.perf_counter() - start


def peak_rss_kib(arguments):
    """Peak resident memory of the program itself (no shell in between, whose
    own peak would be counted across the exec)."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + arguments, check=True,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    return int(out.strip().splitlines()[-1])


def compare(title, commands, rounds, baseline, versus=(), out=None):
    """Each round runs every command once, in an order shuffled afresh each
    round (with a fixed seed), so that no command always follows the same one:
    a run after a large write may pay for its write-back, and turning a fixed
    order would keep every command behind the same neighbour. With `out`, each
    command writes a file of its own, so that none empties another's."""
    names = list(commands)
    if out:
        commands = {name: command.replace(out, f"{out}.{i}") for i, (name, command) in enumerate(commands.items())}
    times = {name: [] for name in commands}
    order = random.Random(866)
    for _ in range(rounds):
        shuffled = names[:]
        order.shuffle(shuffled)
        for name in shuffled:
            times[name].append(timed(commands[name]))
    print(f"\n{title} ({rounds} paired rounds; medians, [min-max])")
    for name in commands:
        ms = [t * 1000 for t in times[name]]
        ratios = [t / b for t, b in zip(times[name], times[baseline])]
        print(f"  {name:<38} {statistics.median(ms):9.1f} ms [{min(ms):7.1f}-{max(ms):7.1f}]   "
              f"x{statistics.median(ratios):5.2f} [{min(ratios):.2f}-{max(ratios):.2f}] of {baseline}")
    for name, other in versus:
        ratios = [t / o for t, o in zip(times[name], times[other])]
        print(f"  {name} takes x{statistics.median(ratios):.2f} [{min(ratios):.2f}-{max(ratios):.2f}] "
              f"the time of {other}")
    return times


def with_before(commands, k, before):
    """Adds, after each kodrix job, the same job run by the binary `before`."""
    if not before:
        return commands
    result = {}
    for name, command in commands.items():
        result[name] = command
        if name.startswith("kodrix"):
            result["before " + name] = command.replace(k, before)
    return result


def with_before_versus(pairs, before):
    """The same comparisons for the jobs of the binary `before`."""
    return pairs + ([("before " + job, peer) for job, peer in pairs] if before else [])


def sha256_of_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 22), b""):
            digest.update(piece)
    return digest.hexdigest(), os.path.getsize(path)


def run_measured(arguments, stdout=subprocess.DEVNULL):
    start = time.perf_counter()
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + arguments, check=True, stdout=stdout,
                         stderr=subprocess.PIPE, text=True).stderr
    return time.perf_counter() - start, int(out.strip().splitlines()[-1])


def large_inputs(k, w):
    """Inputs beyond 32-bit sizes, one huge line and a huge tab width: each is
    checked for its exact result, and peak memory is printed."""
    print("\nlarge inputs")
    # The block ends with a line end, so the converted big file must be the
    # converted block repeated.
    block = f"{w}/block-64m.txt"
    with open(block, "wb") as f:
        f.write(make_text(64 << 20))
    block_out = f"{w}/block-64m.out"
    subprocess.run([k, "-d", "-t4", block, block_out], check=True)
    repeats = 72  # 4.5 GiB
    big = f"{w}/in-4.5g.txt"
    with open(block, "rb") as f:
        data = f.read()
    with open(big, "wb") as f:
        for _ in range(repeats):
            f.write(data)
    out = f"{w}/large.out"
    seconds, rss = run_measured([k, "-d", "-t4", big, out])
    expected = hashlib.sha256()
    with open(block_out, "rb") as f:
        data = f.read()
    for _ in range(repeats):
        expected.update(data)
    got, size = sha256_of_file(out)
    ok = got == expected.hexdigest() and size == repeats * len(data)
    print(f"  -d -t4 on {os.path.getsize(big) / 2**30:.1f} GiB: {seconds:.1f} s, peak {rss} KiB, "
          f"output {size} bytes, {'exact' if ok else 'WRONG'}")
    for path in (out, big, block, block_out):
        os.remove(path)

    line = f"{w}/one-line-1g.txt"
    with open(line, "wb") as f:
        f.write(b" " * 8)
        chunk = b"x" * (1 << 20)
        for _ in range(1024):
            f.write(chunk)
    seconds, rss = run_measured([k, "-d", "-t4", line, out])
    with open(out, "rb") as f:
        head = f.read(4)
    size = os.path.getsize(out)
    ok = head == b"\t\txx" and size == 2 + (1 << 30)
    print(f"  one line of 1 GiB, -d -t4: {seconds:.1f} s, peak {rss} KiB, {'exact' if ok else 'WRONG'}")
    os.remove(out)
    os.remove(line)

    tab = f"{w}/tab.txt"
    with open(tab, "wb") as f:
        f.write(b"\tx\n")
    with open(out, "wb") as sink:
        seconds, rss = run_measured([k, "-b1000000000", tab], stdout=sink)
    size = os.path.getsize(out)
    with open(out, "rb") as f:
        f.seek(size - 3)
        tail = f.read()
    ok = size == 1000000002 and tail == b" x\n"
    print(f"  one TAB under -b1000000000: {seconds:.1f} s, peak {rss} KiB, {size} bytes, "
          f"{'exact' if ok else 'WRONG'}")
    os.remove(out)


def in_place_many(k, w, count):
    """Converts `count` small CR LF files in place, one run after another and
    with eight runs at a time, and checks every result."""
    many = f"{w}/many"
    expected = b"".join(b"line %d of a small file\n" % i for i in range(40))
    timings = {}
    for label, workers in (("sequential", 1), ("xargs -P8", 8)):
        subprocess.run(["rm", "-rf", many], check=True)
        os.makedirs(many)
        text = expected.replace(b"\n", b"\r\n")
        for i in range(count):
            with open(f"{many}/f{i}.txt", "wb") as f:
                f.write(text)
        start = time.perf_counter()
        subprocess.run(f"cd {many} && ls | xargs -P{workers} -n1 {k} -f -u", shell=True, check=True)
        timings[label] = time.perf_counter() - start
        wrong = 0
        for i in range(count):
            with open(f"{many}/f{i}.txt", "rb") as f:
                wrong += f.read() != expected
        left = len(os.listdir(many)) - count
        print(f"  {label:<12} {count} files: {timings[label]:6.2f} s, {wrong} wrong, {left} files left over")
    print(f"  xargs -P8 takes x{timings['xargs -P8'] / timings['sequential']:.2f} the time of the sequential runs")
    subprocess.run(["rm", "-rf", many], check=True)


def utf8_jobs(k, before, w, big, rounds):
    """-WU, -UW and -AU against cat of the same input and against iconv and uconv;
    with `before`, each kodrix job also by that binary, in the same rounds."""
    if not os.path.exists("/usr/bin/uconv"):
        subprocess.run(["sh", "tools/install-dependencies.sh", "icu-devtools"], check=True)
    utf8 = f"{w}/in-utf8.txt"
    if not os.path.exists(utf8):
        subprocess.run([k, "-WU", big, utf8], check=True)
    out = f"{w}/out.txt"
    compare("UTF-8: Windows-1251 to UTF-8", with_before({
        "cat": f"cat {big} > {out}",
        "kodrix -WU": f"{k} -WU {big} {out}",
        "kodrix -AU": f"{k} -AU {big} {out}",
        "iconv -f CP1251 -t UTF-8": f"iconv -f CP1251 -t UTF-8 {big} > {out}",
        "uconv -f cp1251 -t utf-8": f"uconv -f cp1251 -t utf-8 {big} > {out}",
    }, k, before), rounds, "cat", versus=with_before_versus(
        [("kodrix -WU", "iconv -f CP1251 -t UTF-8"), ("kodrix -WU", "uconv -f cp1251 -t utf-8")], before) +
        [("kodrix -AU", "kodrix -WU")])
    compare("UTF-8: UTF-8 to Windows-1251", with_before({
        "cat": f"cat {utf8} > {out}",
        "kodrix -UW": f"{k} -UW {utf8} {out}",
        "kodrix -AW": f"{k} -AW {utf8} {out}",
        "iconv -f UTF-8 -t CP1251": f"iconv -f UTF-8 -t CP1251 {utf8} > {out}",
        "uconv -f utf-8 -t cp1251": f"uconv -f utf-8 -t cp1251 {utf8} > {out}",
    }, k, before), rounds, "cat", versus=with_before_versus(
        [("kodrix -UW", "iconv -f UTF-8 -t CP1251"), ("kodrix -UW", "uconv -f utf-8 -t cp1251")], before) +
        [("kodrix -AW", "kodrix -UW")])
    print("\npeak resident memory, UTF-8 jobs")
    mid = f"{w}/in-16m.txt"
    ensure_file(mid, 16 << 20)
    for label, arguments in (("kodrix -WU, 16 MiB", [k, "-WU", mid, out]), ("kodrix -WU, big", [k, "-WU", big, out]),
                             ("kodrix -AU, big", [k, "-AU", big, out]), ("kodrix -UW, big", [k, "-UW", utf8, out]),
                             ("iconv CP1251 to UTF-8, big", ["iconv", "-f", "CP1251", "-t", "UTF-8", "-o", out, big]),
                             ("iconv UTF-8 to CP1251, big", ["iconv", "-f", "UTF-8", "-t", "CP1251", "-o", out, utf8])):
        print(f"  {label:<30} {peak_rss_kib(arguments)} KiB")
    for leftover in glob.glob(f"{out}*"):
        os.remove(leftover)


def large_jobs(k, before, big, tabbed, out, rounds):
    """The large-file jobs against cat and the standard tools."""
    s1, s2 = tr_sets()
    compare(f"{os.path.getsize(big) >> 20} MiB Windows-1251 text", with_before({
        "cat": f"cat {big} > {out}",
        "kodrix -d": f"{k} -d {big} {out}",
        "kodrix -u": f"{k} -u {big} {out}",
        "kodrix -t4": f"{k} -t4 {big} {out}",
        "kodrix -WD": f"{k} -WD {big} {out}",
        "kodrix -WD -d -t4": f"{k} -WD -d -t4 {big} {out}",
        "unexpand|tr|sed (same job)": f"unexpand --first-only -t4 < {big} | tr '{s1}' '{s2}' | sed 's/$/\\r/' > {out}",
        # The standard tool that does each job alone, on this LF-only corpus.
        "sed 's/$/\\r/' (as -d)": f"sed 's/$/\\r/' {big} > {out}",
        "tr -d '\\r' (as -u)": f"tr -d '\\r' < {big} > {out}",
        "unexpand --first-only -t4 (as -t4)": f"unexpand --first-only -t4 {big} > {out}",
        "tr (as -WD)": f"tr '{s1}' '{s2}' < {big} > {out}",
    }, k, before), rounds, "cat", versus=with_before_versus([
        ("kodrix -WD -d -t4", "unexpand|tr|sed (same job)"), ("kodrix -d", "sed 's/$/\\r/' (as -d)"),
        ("kodrix -u", "tr -d '\\r' (as -u)"), ("kodrix -t4", "unexpand --first-only -t4 (as -t4)"),
        ("kodrix -WD", "tr (as -WD)")], before))
    compare(f"{os.path.getsize(big) >> 20} MiB with leading TABs", with_before({
        "cat": f"cat {tabbed} > {out}",
        "kodrix -b4": f"{k} -b4 {tabbed} {out}",
        "expand --initial -t4 (same job)": f"expand --initial -t4 {tabbed} > {out}",
    }, k, before), rounds, "cat", versus=with_before_versus([("kodrix -b4", "expand --initial -t4 (same job)")],
                                                                 before))



FLOOR_SETTINGS = (  # (label, floor_copy options): the fastest of these is the floor
    ("in turn, 128 KiB", "--in-turn --block 131072"),
    ("in turn, 1 MiB", "--in-turn --block 1048576"),
    ("2 threads, 256 KiB x4", "--block 262144 --buffers 4"),
    ("2 threads, 1 MiB x4", "--block 1048576 --buffers 4"),
    ("2 threads, 1 MiB x4, keep size", "--block 1048576 --buffers 4 --keep-size"),
    ("2 threads, 1 MiB x4, no reserve", "--block 1048576 --buffers 4 --no-reserve"),
    ("2 threads, 4 MiB x3", "--block 4194304 --buffers 3"),
    ("4 threads at their own offsets, 1 MiB", "--parallel 4 --block 1048576"),
    ("8 threads at their own offsets, 1 MiB", "--parallel 8 --block 1048576"),
    ("8 threads at their own offsets, 4 MiB", "--parallel 8 --block 4194304"),
)


def settle(floor, path):
    """Rewrites a file the timed commands read by the floor's own copy, so
    that every such file sits in the page cache as one just written does:
    how a file came into the cache (small reads long ago, or one large
    write) changes the cost of reading it by up to twice, and a job must
    not be timed on an input that was cached another way than its floor's."""
    fresh = f"{path}.settling"
    subprocess.run([floor, "--in-turn", "--block", "1048576", path, fresh], check=True)
    os.replace(fresh, path)


def find_floor(floor, big, out, rounds):
    """Times each setting of the bare copy beside cat, cp and dd; returns the
    options of the fastest, which must beat all three and 0.45 times cat."""
    settle(floor, big)
    commands = {"cat": f"cat {big} > {out}", "cp": f"cp {big} {out}",
                "dd bs=1M": f"dd if={big} of={out} bs=1M status=none"}
    for label, options in FLOOR_SETTINGS:
        commands[f"floor {label}"] = f"{floor} {options} {big} {out}"
    times = compare("the floor: a bare copy of the input", commands, rounds, "cat")
    medians = {name: statistics.median(t) for name, t in times.items()}
    best = min((name for name in medians if name.startswith("floor")), key=medians.get)
    limit = min(medians["cat"], medians["cp"], medians["dd bs=1M"], 0.45 * medians["cat"])
    verdict = "a floor" if medians[best] <= limit else "NO FLOOR: slower than 0.45 times cat or a peer"
    print(f"  fastest: {best}, {medians[best] / medians['cat']:.2f} of cat: {verdict}")
    return dict(FLOOR_SETTINGS)[best[len("floor "):]]


def floor_jobs(k, floor, floor_options, w, big, tabbed, out, rounds):
    """Every job against the floor copying the larger of its input and output
    and against cat of its input, paired round by round."""
    utf8 = f"{w}/in-utf8.txt"
    if not os.path.exists(utf8):
        subprocess.run([k, "-WU", big, utf8], check=True)
    mac = f"{w}/in-mac.txt"
    if not os.path.exists(mac):
        subprocess.run([k, "-WM", big, mac], check=True)
    utf16 = f"{w}/in-utf16.txt"
    if not os.path.exists(utf16):
        subprocess.run([k, "-UL", utf8, utf16], check=True)
    jobs = [("-WD", big), ("-d", big), ("-u", big), ("-t4", big), ("-b4", tabbed), ("-WD -d -t4", big),
            ("-WU", big), ("-UW", utf8), ("-AU", big), ("-MU", mac),
            ("-LU", utf16), ("-UL", utf8), ("-u", utf16), ("-LW", utf16)]
    print(f"\njobs against the floor (floor_copy {floor_options}) and against cat; "
          f"{'output overwritten' if not FRESH_OUTPUT else 'a new output each run'}")
    for options, source in jobs:
        settle(floor, source)
        subprocess.run([k] + options.split() + [source, out], check=True)
        larger = source
        if os.path.getsize(out) > os.path.getsize(source):
            larger = f"{w}/floor-source.txt"
            os.replace(out, larger)
            settle(floor, larger)
        commands = {f"kodrix {options}": f"{k} {options} {source} {out}",
                    "floor": f"{floor} {floor_options} {larger} {out}", "cat": f"cat {source} > {out}"}
        if STANDARD_OUTPUT:
            commands["redirected"] = f"{k} {options} {source} > {out}"
        times = {name: [] for name in commands}
        order = random.Random(1251)
        for _ in range(rounds):
            names = list(commands)
            order.shuffle(names)
            for name in names:
                times[name].append(timed(commands[name]))
        job = times[f"kodrix {options}"]
        to_floor = [a / b for a, b in zip(job, times["floor"])]
        to_cat = [a / b for a, b in zip(job, times["cat"])]
        # A UTF-16 input is named: -u runs on both.
        label = f"{options} (L)" if source == utf16 else options
        print(f"  kodrix {label:<12} {statistics.median(job) * 1000:8.1f} ms   floor x{statistics.median(to_floor):.2f} "
              f"[{min(to_floor):.2f}-{max(to_floor):.2f}]   cat x{statistics.median(to_cat):.2f} "
              f"[{min(to_cat):.2f}-{max(to_cat):.2f}]")
        if STANDARD_OUTPUT:
            redirected = times["redirected"]
            to_floor = [a / b for a, b in zip(redirected, times["floor"])]
            to_named = [a / b for a, b in zip(redirected, job)]
            print(f"    {'> output':<19} {statistics.median(redirected) * 1000:8.1f} ms   floor "
                  f"x{statistics.median(to_floor):.2f} [{min(to_floor):.2f}-{max(to_floor):.2f}]   named "
                  f"x{statistics.median(to_named):.2f} [{min(to_named):.2f}-{max(to_named):.2f}]")
        if larger != source:
            os.remove(larger)


def throughput(k, floor, w, out, rounds):
    """MiB/s of two jobs at four input sizes, median of `rounds` runs each
    (a new output each run): a flow that suits one size only shows here.
    Beside each job, round by round, the bare copy of the larger of its
    input and its output, so that what a size costs any copy (the start at
    16 MiB; the disk's own speed once the output outgrows what the kernel
    lets a process keep unwritten) shows apart from what the flow adds."""
    print(f"\nthroughput, MiB/s of input, median [min-max] of {rounds} runs; spread: largest median / smallest")
    sizes = ((16, "16 MiB"), (256, "256 MiB"), (1024, "1 GiB"), (4096, "4 GiB"))
    jobs = ("-WD -d -t4", "-WU")
    floor_options = "--parallel 4 --block 1048576"
    rates = {}
    to_floor = {}
    order = random.Random(866)  # as in compare(): no command always runs first, or after the same one
    for mib, _ in sizes:
        source = f"{w}/in-{mib}m.txt"
        ensure_file(source, mib << 20)
        for options in jobs:
            subprocess.run([k] + options.split() + [source, out], check=True)
            larger = source
            if os.path.getsize(out) > os.path.getsize(source):
                larger = f"{w}/floor-source.txt"
                os.replace(out, larger)
            commands = {"job": f"{k} {options} {source} {out}", "floor": f"{floor} {floor_options} {larger} {out}"}
            times = {name: [] for name in commands}
            for _ in range(rounds):
                names = list(commands)
                order.shuffle(names)
                for name in names:
                    times[name].append(timed(commands[name]))
            rates[(options, mib)] = [mib / t for t in times["job"]]
            rates[(f"floor beside {options}", mib)] = [mib / t for t in times["floor"]]
            to_floor[(options, mib)] = [j / f for j, f in zip(times["job"], times["floor"])]
            if larger != source:
                os.remove(larger)
        if mib == 4096:
            os.remove(source)
    for options in jobs:
        for name in (f"kodrix {options}", f"floor beside {options}"):
            key = options if name.startswith("kodrix") else name
            line = f"  {name:<24}"
            medians = []
            for mib, label in sizes:
                got = rates[(key, mib)]
                medians.append(statistics.median(got))
                line += f"  {label}: {medians[-1]:6.0f} [{min(got):.0f}-{max(got):.0f}]"
            print(f"{line}  spread x{max(medians) / min(medians):.2f}")
        line = f"  {'x the floor beside it':<24}"
        for mib, label in sizes:
            got = to_floor[(options, mib)]
            line += f"  {label}: x{statistics.median(got):.2f} [{min(got):.2f}-{max(got):.2f}]"
        print(line, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kodrix", default="build/release/kodrix")
    parser.add_argument("--kodrix-before", default="", help="a second binary to run beside each kodrix job")
    parser.add_argument("--work", default="build/bench")
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--small-runs", type=int, default=300)
    parser.add_argument("--memory", action="store_true", help="also the 4 GiB memory check")
    parser.add_argument("--only-large", action="store_true", help="skip the small-file and memory parts")
    parser.add_argument("--only-small", action="store_true",
                        help="only the 4 KiB file: start-up and small-file cost against cp")
    parser.add_argument("--utf8", action="store_true", help="only the UTF-8 jobs, against iconv and uconv")
    parser.add_argument("--in-place-files", type=int, default=0,
                        help="also convert this many small files in place, one at a time and eight at a time")
    parser.add_argument("--cores", default="", help="run every timed command on these processors (taskset -c)")
    parser.add_argument("--standard-output", action="store_true",
                        help="with --floor: also each job writing to its standard output, redirected to the file")
    parser.add_argument("--overwrite", action="store_true",
                        help="let each command overwrite the output the one before left (timing its emptying too)")
    parser.add_argument("--throughput", action="store_true",
                        help="only MiB/s at 16 MiB, 256 MiB, 1 GiB and 4 GiB (needs ~9 GiB of disk)")
    parser.add_argument("--floor", action="store_true",
                        help="only the jobs against the floor, a bare threaded copy (bench/floor_copy.cpp)")
    parser.add_argument("--large-inputs", action="store_true",
                        help="also a 4.5 GiB input, a 1 GiB line and a 1e9 tab width (needs ~12 GiB of disk)")
    args = parser.parse_args()

    global CORES, FRESH_OUTPUT, STANDARD_OUTPUT
    CORES = args.cores
    k = os.path.abspath(args.kodrix)
    before = os.path.abspath(args.kodrix_before) if args.kodrix_before else ""
    os.makedirs(args.work, exist_ok=True)
    w = os.path.abspath(args.work)
    big = f"{w}/in-{args.size_mib}m.txt"
    ensure_file(big, args.size_mib << 20)
    tabbed = f"{w}/in-{args.size_mib}m-tabs.txt"
    ensure_file(tabbed, args.size_mib << 20, tabbed=True)
    small = f"{w}/in-4k.txt"
    with open(small, "wb") as f:
        f.write(make_text(1 << 20)[:4096])
    out = f"{w}/out.txt"
    FRESH_OUTPUT = "" if args.overwrite else out
    STANDARD_OUTPUT = args.standard_output
    if args.utf8:
        utf8_jobs(k, before, w, big, args.rounds)
        return 0
    if args.throughput:
        throughput(k, os.path.join(os.path.dirname(k), "floor_copy"), w, out, max(5, args.rounds))
        os.remove(out)
        return 0
    if args.floor:
        floor = os.path.join(os.path.dirname(k), "floor_copy")
        floor_options = find_floor(floor, big, out, args.rounds)
        floor_jobs(k, floor, floor_options, w, big, tabbed, out, args.rounds)
        os.remove(out)
        return 0

    if not args.only_small:
        large_jobs(k, before, big, tabbed, out, args.rounds)
    if args.only_large:
        os.remove(out)
        return 0
    n = args.small_runs
    # Beside cp, the start of any program here: the bare copy, a static
    # binary that opens, reads, writes and closes the same files, and one
    # that only starts and ends.
    floor = os.path.join(os.path.dirname(k), "floor_copy")
    small_jobs = {"cp": f"for i in $(seq {n}); do cp {small} {out}; done"}
    versus = []
    if os.path.exists(floor):
        small_jobs["floor (bare copy, static)"] = (
            f"for i in $(seq {n}); do {floor} --in-turn --block 8192 --no-reserve {small} {out}; done")
        small_jobs["floor_copy --start-only"] = f"for i in $(seq {n}); do {floor} --start-only; done"
        versus = [("kodrix -WD -d -t4", "floor (bare copy, static)")]
    small_jobs.update({
        "kodrix -WD -d -t4": f"for i in $(seq {n}); do {k} -WD -d -t4 {small} {out}; done",
        "kodrix (copy)": f"for i in $(seq {n}); do {k} {small} {out}; done",
        "kodrix -f -u (in place)": f"for i in $(seq {n}); do {k} -f -u {small}; done",
    })
    compare(f"4 KiB file, {n} runs per sample", with_before(small_jobs, k, before), args.rounds, "cp",
            with_before_versus(versus, before))
    if args.only_small:
        os.remove(out)
        return 0

    print("\npeak resident memory")
    mid = f"{w}/in-16m.txt"
    ensure_file(mid, 16 << 20)
    print(f"  cat, 16 MiB:                 {peak_rss_kib(['cat', mid])} KiB")
    print(f"  kodrix -WD -d -t4, 16 MiB:   {peak_rss_kib([k, '-WD', '-d', '-t4', mid, out])} KiB")
    print(f"  kodrix -WD -d -t4, {args.size_mib} MiB:  {peak_rss_kib([k, '-WD', '-d', '-t4', big, out])} KiB")
    print(f"  kodrix -b4, 16 MiB:          {peak_rss_kib([k, '-b4', mid, out])} KiB")
    if args.memory:
        gib = f"{w}/in-4g.txt"
        ensure_file(gib, 4 << 30)
        print(f"  kodrix -WD -d -t4, 4 GiB:    {peak_rss_kib([k, '-WD', '-d', '-t4', gib, out])} KiB")
        print(f"  kodrix -b4, 4 GiB:           {peak_rss_kib([k, '-b4', gib, out])} KiB")
        os.remove(gib)
    os.remove(out)
    if args.in_place_files:
        print("\nin place, many small files")
        in_place_many(k, w, args.in_place_files)
    if args.large_inputs:
        large_inputs(k, w)


if __name__ == "__main__":
    sys.exit(main())
