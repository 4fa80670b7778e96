#!/usr/bin/env python3
"""Sends TERM at random moments into runs of kodrix over many files in place,
and checks what each leaves: every file either its old text or its new one,
no private file behind, and the process ended by the signal.

    tools/interrupt-many.py [--files N] [--trials T] [--kodrix PATH]
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OLD = ("Строка в Windows-1251\r\n".encode("cp1251")) * 150
NEW = OLD.replace(b"\r\n", b"\n")


def trial(kodrix, directory, count, delay):
    names = ["f%05d.txt" % i for i in range(count)]
    for name in names:
        with open(os.path.join(directory, name), "wb") as f:
            f.write(OLD)
    subprocess.run(["sync"], check=True)
    start = time.monotonic()
    run = subprocess.Popen([kodrix, "-f", "-u"] + names, cwd=directory, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    time.sleep(delay)
    run.send_signal(signal.SIGTERM)
    _, errors = run.communicate()
    elapsed = time.monotonic() - start
    converted = 0
    problems = []
    for entry in os.listdir(directory):
        if entry not in names:
            problems.append("left behind: " + entry)
    for name in names:
        with open(os.path.join(directory, name), "rb") as f:
            text = f.read()
        if text == NEW:
            converted += 1
        elif text != OLD:
            problems.append("%s is neither old nor new (%d bytes)" % (name, len(text)))
    ended = "by TERM" if run.returncode == -signal.SIGTERM else "with exit code %d" % run.returncode
    if run.returncode not in (-signal.SIGTERM, 0):
        problems.append("ended " + ended + ": " + errors.decode(errors="replace")[:200])
    return converted, ended, elapsed, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--trials", type=int, default=20)
    parser.add_argument("--kodrix", default=os.path.join(ROOT, "build/release/kodrix"))
    args = parser.parse_args()
    random.seed(os.getpid())
    failed = 0
    for number in range(1, args.trials + 1):
        directory = tempfile.mkdtemp(prefix="kodrix-interrupt-", dir=os.path.join(ROOT, "build"))
        try:
            delay = random.uniform(0.0, 2.0)
            converted, ended, elapsed, problems = trial(args.kodrix, directory, args.files, delay)
            print("trial %2d: TERM after %.3f s, ended %s after %.3f s, %d of %d files converted%s" %
                  (number, delay, ended, elapsed, converted, args.files, "" if not problems else ": FAILED"))
            for problem in problems[:10]:
                print("    " + problem)
            failed += bool(problems)
        finally:
            shutil.rmtree(directory, ignore_errors=True)
    print("%d of %d trials left every file old or new and nothing behind" % (args.trials - failed, args.trials))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
