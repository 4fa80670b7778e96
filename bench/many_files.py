#!/usr/bin/env python3
"""Many files converted in place in one command, against the floor (bench/
floor_many.cpp: per file only the file-system work an in-place conversion
does, on as many threads as there are processors), against dos2unix over the
same files in one process and against one kodrix per file through xargs.

Each run gets a fresh copy of the files (4 KiB of CP1251 text with CR LF each,
or --size bytes),
the disk brought up to date before it (the copy's writes are not its cost), and
the median of the rounds is reported with min and max, all under the same
processor hold. kodrix flushes each file to the disk before it takes its name;
dos2unix does not. Peak RSS is each command's own (GNU time's %M).

    bench/many_files.py [--files N] [--size BYTES] [--utf16] [--rounds R] [--cores 0,1]
                        [--kodrix PATH] [--floor PATH] [--kodrix-before PATH]

The column "x floor" is each median over the floor's; "cpu s" is the median
of each command's processor time (user and system).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINE = "Съешь же ещё этих мягких французских булок, да выпей чаю!\r\n".encode("cp1251")


def body_of(size, utf16):
    if utf16:
        # Little-endian with its mark, as Windows writes it, cut at a whole unit.
        line = LINE.decode("cp1251").encode("utf-16-le")
        return (b"\xff\xfe" + line * (size // len(line) + 1))[:size // 2 * 2]
    return (LINE * (size // len(LINE) + 1))[:size]


def make_files(directory, count, size, utf16=False):
    body = body_of(size, utf16)
    os.makedirs(directory)
    names = []
    for i in range(count):
        name = os.path.join(directory, "f%05d.txt" % i)
        with open(name, "wb") as f:
            f.write(body)
        names.append(name)
    return names


def timed(command, cores, cwd):
    if cores:
        command = ["taskset", "-c", cores] + command
    subprocess.run(["sync"], check=True)
    start = time.monotonic()
    result = subprocess.run(["/usr/bin/time", "-f", "%M %U %S"] + command, cwd=cwd,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), result.stderr))
    peak_kib, user, system = result.stderr.strip().splitlines()[-1].split()
    return wall, int(peak_kib), float(user) + float(system)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--utf16", action="store_true", help="the files in UTF-16 (little-endian, marked)")
    parser.add_argument("--floor", default=os.path.join(ROOT, "build/release/floor_many"),
                        help="built by: cmake --build --preset release --target floor_many")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cores", default="", help="taskset list, e.g. 0,1")
    parser.add_argument("--kodrix", default=os.path.join(ROOT, "build/release/kodrix"))
    parser.add_argument("--kodrix-before", default="", help="another kodrix, run one file at a time")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="kodrix-many-", dir=os.path.join(ROOT, "build"))
    try:
        master = os.path.join(work, "master")
        names = [os.path.basename(n) for n in make_files(master, args.files, args.size, args.utf16)]
        jobs = [
            ("floor (file-system work alone)", lambda d: [args.floor, "."]),
            ("kodrix -f -u (one command)", lambda d: [args.kodrix, "-f", "-u"] + names),
            ("kodrix -f -r -AU -u .", lambda d: [args.kodrix, "-f", "-r", "-AU", "-u", "."]),
            ("kodrix -f -r -WU -u .", lambda d: [args.kodrix, "-f", "-r", "-WU", "-u", "."]),
        ]
        if args.utf16:
            del jobs[-1]  # -WU would read it as 8-bit text
        jobs += [
            ("dos2unix -q -k (one process)", lambda d: ["dos2unix", "-q", "-k"] + names),
        ]
        xargs_kodrix = args.kodrix_before or args.kodrix
        jobs.append(("xargs -n1 kodrix -f -u", lambda d: ["sh", "-c", "ls | xargs -n1 %s -f -u" % xargs_kodrix]))
        results = {label: [] for label, _ in jobs}
        for _ in range(args.rounds):
            for label, command in jobs:
                directory = os.path.join(work, "run")
                shutil.rmtree(directory, ignore_errors=True)
                shutil.copytree(master, directory)
                results[label].append(timed(command(directory), args.cores, directory))
        held = "held to processors %s" % args.cores if args.cores else "all %d processors" % os.cpu_count()
        print("%d files of %d bytes%s, %d rounds, %s" % (args.files, args.size, " of UTF-16" if args.utf16 else "",
                                                    args.rounds, held))
        print("%-32s %8s %8s %8s %10s %8s %8s" % ("command", "min s", "median s", "max s", "peak KiB", "x floor",
                                                   "cpu s"))
        floor = statistics.median(w for w, _, _ in results[jobs[0][0]])
        for label, _ in jobs:
            walls = [w for w, _, _ in results[label]]
            peak = max(p for _, p, _ in results[label])
            cpu = statistics.median(c for _, _, c in results[label])
            print("%-32s %8.3f %8.3f %8.3f %10d %8.2f %8.2f" % (label, min(walls), statistics.median(walls), max(walls),
                                                                peak, statistics.median(walls) / floor, cpu))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
