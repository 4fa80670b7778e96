#!/usr/bin/env python3
"""kodrix.exe under Wine, run as a user runs it, in a scratch directory: the
rows the two builds share are run with the POSIX binary too and must give the
same exit code, the same bytes on both streams and the same files; the rows of
Windows' own (drive letters, `\\`, attributes, UTF-16 names, a file another
program holds, a full disk, Ctrl+C) say what they expect.
    tests/windows/end_to_end.py KODRIX.EXE WINE_PREFIX POSIX_KODRIX HELPER.EXE [ROW...]
"""
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXE, PREFIX, POSIX, HELPER = sys.argv[1:5]
ONLY = sys.argv[5:]
RUNNER = ["sh", os.path.join(ROOT, "tools/wine-run.sh"), PREFIX]
ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8")

W_TEXT = "Привет, мир!\r\nВторая строка\r\n".encode("cp1251")
failures = []


def wine(arguments, cwd, stdin=b"", env=None, timeout=60):
    done = subprocess.run(RUNNER + arguments, cwd=cwd, input=stdin, capture_output=True, timeout=timeout,
                          env=env or ENVIRONMENT)
    return done.returncode, done.stdout, done.stderr


def kodrix_exe(arguments, cwd, **options):
    return wine([EXE] + arguments, cwd, **options)


def posix_kodrix(arguments, cwd, stdin=b""):
    done = subprocess.run([POSIX] + arguments, cwd=cwd, input=stdin, capture_output=True, timeout=60,
                          env=ENVIRONMENT)
    return done.returncode, done.stdout, done.stderr


def files_in(directory):
    found = {}
    for base, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, directory)] = f.read()
    return found


def make(directory, files):
    for name, data in files.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")
        print(f"FAILED {name}: {detail}")


def wanted(name):
    return not ONLY or any(name.startswith(o) for o in ONLY)


# ---- The rows both builds share: the POSIX binary says what is right.

T_TAB = bytes((b if b != ord(" ") else ord(".")) for b in range(1, 256))
SHARED_FILES = {
    "in.txt": W_TEXT,
    "dos.txt": b"one\r\ntwo\x1a three\r\n\r\nfour",
    "tabs.txt": b"\tx\n        y\n",
    "u.txt": "Съешь же ещё этих мягких «булок» — №1\n".encode("utf-8"),
    "t.tab": T_TAB,
    # As PowerShell 5's Out-File writes it: UTF-16LE, its mark, CR LF.
    "ps.txt": "\ufeffИмя   Значение\r\n----   --------\r\nПуть   C:\\Temp\r\n".encode("utf-16-le"),
}
SHARED = [
    ("usage", [], b""),
    ("help-in-866", ["-WD", "-h"], b""),
    ("version", ["--version"], b""),
    ("unknown-coding", ["-xy", "in.txt", "out.txt"], b""),
    ("unknown-option", ["--other"], b""),
    ("recode-w-to-u", ["-WU", "in.txt", "out.txt"], b""),
    ("recode-u-to-d-translit", ["-UD", "--translit", "u.txt", "out.txt"], b""),
    ("dos-line-ends", ["-d", "dos.txt", "out.txt"], b""),
    ("unix-line-ends-through-the-streams", ["-u"], SHARED_FILES["dos.txt"]),
    ("ctrl-z-and-cr-lf-pass-the-streams", [], b"a\r\n\x1a\r\nb\x1a"),
    ("blanks-to-tabs", ["-t4", "tabs.txt", "out.txt"], b""),
    ("tabs-to-blanks", ["-b4", "tabs.txt", "out.txt"], b""),
    ("found-coding", ["-AU", "-v", "in.txt", "out.txt"], b""),
    ("table-file", ["-$t.tab", "in.txt", "out.txt"], b""),
    ("in-place", ["-f", "-WK", "-u", "in.txt"], b""),
    ("many-files", ["-f", "-u", "in.txt", "dos.txt", "missing.txt", "-w0"], b""),
    ("info", ["--info", "in.txt", "u.txt", "dos.txt"], b""),
    ("missing-input", ["-w0", "missing.txt", "out.txt"], b""),
    ("missing-input-to-the-stream", ["-w0", "missing.txt"], b""),
    ("same-file", ["-w0", "in.txt", "in.txt"], b""),
    ("star-in-the-output", ["-d", "in.txt", "*.bak"], b""),
    ("star-in-both", ["*.txt", "*.bak"], b""),
    ("a-directory-as-input", ["-w0", "sub", "out.txt"], b""),
    ("keep-times", ["-k", "-f", "-u", "dos.txt"], b""),
    ("utf16-to-utf8", ["-LU", "-v", "ps.txt", "out.txt"], b""),
    ("utf16-line-ends-in-place", ["-f", "-v", "-u", "ps.txt"], b""),
    ("utf16-found", ["-AW", "ps.txt", "out.txt"], b""),
    ("utf16-info", ["--info", "ps.txt", "in.txt"], b""),
    ("utf16-through-the-streams", ["-u"], "\ufeffa\r\nб\r\n".encode("utf-16-le")),
]


def shared_rows():
    for name, arguments, stdin in SHARED:
        if not wanted(name):
            continue
        results = []
        for run in (posix_kodrix, kodrix_exe):
            work = tempfile.mkdtemp(prefix="kodrix-win-")
            make(work, SHARED_FILES)
            os.makedirs(os.path.join(work, "sub"))
            old = 1_000_000_000
            os.utime(os.path.join(work, "dos.txt"), (old, old))
            code, out, err = run(arguments, work, stdin=stdin)
            times = os.stat(os.path.join(work, "dos.txt")).st_mtime if os.path.exists(
                os.path.join(work, "dos.txt")) else None
            results.append((code, out, err, files_in(work), times))
            shutil.rmtree(work)
        posix, windows = results
        for part, label in enumerate(("exit code", "standard output", "standard error", "files", "time")):
            if label == "time" and "-k" not in arguments:
                continue  # a file converted now has the time of now
            check(name, posix[part] == windows[part],
                  f"{label}: POSIX {posix[part]!r:.300} but Windows {windows[part]!r:.300}")


# ---- Windows' own rows.

def scratch(files=None):
    work = tempfile.mkdtemp(prefix="kodrix-win-")
    make(work, files or {})
    return work


def names_and_separators():
    """Drive letters and both separators; resolution writes `\\`."""
    work = scratch({"in.txt": W_TEXT, "sub/in.txt": W_TEXT})
    code, _, _ = kodrix_exe(["-d", "z:in.txt", "*.bak"], work)
    check("drive-letter-from-the-input", code == 0 and os.path.exists(os.path.join(work, "in.bak")),
          f"exit {code}, files {sorted(files_in(work))}")
    code, _, _ = kodrix_exe(["-WU", "sub\\in.txt", "*\\out.txt"], work)
    check("directory-with-a-backslash", code == 0 and files_in(work).get("sub/out.txt") == W_TEXT.decode(
        "cp1251").encode(), f"exit {code}, files {sorted(files_in(work))}")
    os.makedirs(os.path.join(work, "src-cc"))
    os.makedirs(os.path.join(work, "project"))
    make(work, {"project/test.cpp": b"    int x;\r\n"})
    code, _, _ = kodrix_exe(["-d", "-t4", "-WD", "test.cpp", "../src-cc/*.cc"], os.path.join(work, "project"))
    check("the-worked-example", code == 0 and files_in(work).get("src-cc/test.cc") == b"\tint x;\r\n",
          f"exit {code}, files {sorted(files_in(work))}")
    code, out, err = kodrix_exe(["-w0", "in.txt", "nowhere/*.bak"], work)
    check("joined-with-a-backslash", code == 1 and err == b"kodrix: nowhere\\in.bak: No such file or directory\n",
          f"exit {code}, errors {err!r}")
    shutil.rmtree(work)


def utf16_with_backslashes():
    """A folder of PowerShell output converted in place, named with backslashes; Python's codecs say what is right."""
    text = SHARED_FILES["ps.txt"]
    work = scratch({"logs/a/ps.txt": text, "logs/b.txt": W_TEXT})
    code, _, err = kodrix_exe(["-f", "-r", "-AU", "-u", "logs\\a", "logs\\b.txt"], work)
    right = text.decode("utf-16").replace("\r\n", "\n").encode("utf-8")
    check("utf16-folder-with-backslashes", code == 0 and files_in(work).get("logs/a/ps.txt") == right
          and files_in(work).get("logs/b.txt") == W_TEXT.decode("cp1251").replace("\r\n", "\n").encode(),
          f"exit {code}, errors {err!r}, files {files_in(work)!r:.300}")
    shutil.rmtree(work)


def wide_names():
    """A UTF-16 command line: Cyrillic and CJK names, and the names in messages."""
    work = scratch({"тест.txt": W_TEXT})
    code, _, err = kodrix_exe(["-WU", "-v", "тест.txt", "表.txt"], work)
    check("cyrillic-and-cjk-names", code == 0 and files_in(work).get("表.txt") == W_TEXT.decode("cp1251").encode(),
          f"exit {code}, files {sorted(files_in(work))}")
    code, _, err = kodrix_exe(["-w0", "-f", "нет.txt"], work)
    check("a-wide-name-in-a-message",
          code == 1 and err == "kodrix: нет.txt: No such file or directory\n".encode(), f"errors {err!r}")
    shutil.rmtree(work)


def code_page_932_guard():
    """Under an ANSI code page of 932 a `*` beside 表 (and beside ぁ, whose last
    UTF-8 byte is a lead byte of 932) still resolves: names are UTF-8 inside."""
    work = scratch({"in.txt": W_TEXT})
    os.makedirs(os.path.join(work, "表ぁ"))
    # Wine takes its code pages from the locale, which must exist for it to
    # read the command line as UTF-8.
    locales = os.path.join(work, "locales")
    os.makedirs(locales)
    made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", os.path.join(locales, "ja_JP.UTF-8")],
                          capture_output=True)
    if not os.path.isdir(os.path.join(locales, "ja_JP.UTF-8")):
        print(f"skipped code-page-932: localedef cannot make ja_JP.UTF-8 here ({made.stderr[-200:]!r})")
        shutil.rmtree(work)
        return
    japanese = dict(ENVIRONMENT, LC_ALL="ja_JP.UTF-8", LOCPATH=locales)
    _, page, _ = wine([HELPER, "code-page"], work, env=japanese)
    code, _, err = kodrix_exe(["-d", "in.txt", "表ぁ\\*.bak"], work, env=japanese)
    check("a-star-beside-cjk-under-932",
          page.strip() == b"932" and code == 0 and sorted(os.listdir(os.path.join(work, "表ぁ"))) == ["in.bak"],
          f"code page {page!r}, exit {code}, errors {err!r}")
    shutil.rmtree(work)


def attributes_kept():
    """In place keeps the read-only and the hidden attribute."""
    for label, value in (("read-only", 0x21), ("hidden", 0x22), ("read-only-and-hidden", 0x23)):
        work = scratch({"in.txt": W_TEXT})
        wine([HELPER, "attributes", "in.txt", str(value)], work)
        code, _, err = kodrix_exe(["-f", "-WU", "in.txt"], work)
        _, after, _ = wine([HELPER, "attributes", "in.txt"], work)
        with open(os.path.join(work, "in.txt"), "rb") as f:
            data = f.read()
        check(f"in-place-keeps-{label}",
              code == 0 and data == W_TEXT.decode("cp1251").encode() and int(after) == value and
              sorted(os.listdir(work)) == ["in.txt"], f"exit {code}, attributes {after!r}, errors {err!r}")
        shutil.rmtree(work, ignore_errors=True)


def many_files_and_walk():
    work = scratch({"d/a.txt": b"a\r\n", "d/sub/b.txt": b"b\r\n", "d/.git/c.txt": b"c\r\n"})
    code, _, err = kodrix_exe(["-r", "-f", "-u", "-v", "d"], work)
    check("walk-a-folder", code == 0 and err == b"kodrix: d\\.git: skipped: version control\n"
          b"kodrix: d\\a.txt: 1 CR LF -> LF\nkodrix: d\\sub\\b.txt: 1 CR LF -> LF\n"
          and files_in(work)["d/.git/c.txt"] == b"c\r\n" and files_in(work)["d/a.txt"] == b"a\n",
          f"exit {code}, errors {err!r}")
    shutil.rmtree(work)


def links_and_foreign_names():
    """Wine shows a Unix link as the file or folder it leads to: walked, it is
    skipped and what it leads to is left alone; named, the link is replaced
    and its target kept. A Unix name that is no UTF-8 cannot come back from
    Wine as it was: it is reported and left. NUL takes a conversion."""
    work = scratch({"tree/a.txt": b"x\r\n", "outside/secret.txt": b"s\r\n", "in.txt": b"i\r\n"})
    os.symlink("../outside/secret.txt", os.path.join(work, "tree", "link.txt"))
    os.symlink("../outside", os.path.join(work, "tree", "dirlink"))
    with open(os.path.join(work.encode(), b"tree", b"\xcf\xf0\xe8"), "wb") as f:
        f.write(b"w\r\n")
    code, _, err = kodrix_exe(["-f", "-r", "-u", "tree"], work)
    found = files_in(work)
    check("walked-links-are-skipped-and-what-they-lead-to-kept",
          code == 1 and b"kodrix: tree\\link.txt: skipped: symbolic link\n" in err and
          b"kodrix: tree\\dirlink: skipped: symbolic link\n" in err and found["outside/secret.txt"] == b"s\r\n" and
          found["tree/a.txt"] == b"x\n" and os.path.islink(os.path.join(work, "tree", "link.txt")),
          f"exit {code}, errors {err!r}, files {sorted(found)}")
    check("a-unix-name-that-is-no-utf-8-is-left-and-reported",
          b"skipped: a name that cannot be written back as it is\n" in err and
          os.listdir(os.path.join(work.encode(), b"tree")).count(b"\xcf\xf0\xe8") == 1,
          f"errors {err!r}, names {sorted(os.listdir(os.path.join(work.encode(), b'tree')))}")
    os.symlink("in.txt", os.path.join(work, "named-link.txt"))
    code, _, err = kodrix_exe(["-f", "-u", "named-link.txt"], work)
    check("a-named-link-is-replaced-and-its-target-kept",
          code == 0 and not os.path.islink(os.path.join(work, "named-link.txt")) and
          files_in(work)["named-link.txt"] == b"i\n" and files_in(work)["in.txt"] == b"i\r\n",
          f"exit {code}, errors {err!r}")
    code, out, err = kodrix_exe(["-WU", "in.txt", "NUL"], work)
    check("nul-takes-a-conversion", code == 0 and err == b"", f"exit {code}, errors {err!r}")
    shutil.rmtree(work)


def a_held_input():
    """An input another program holds: open without sharing reading, it cannot
    be read; open without sharing deletion, it cannot be replaced. Either way it
    stays as it was, and no private file is left."""
    for share, message, reason in (("none", b"ERROR! Can not open input file\n", b"Device or resource busy"),
                                   ("read", b"ERROR! Can not replace input file\n", b"Device or resource busy")):
        work = scratch({"in.txt": W_TEXT})
        holder = subprocess.Popen(RUNNER + [HELPER, "hold", "in.txt", share, "20"], cwd=work, stdout=subprocess.PIPE,
                                  env=ENVIRONMENT)
        holder.stdout.readline()
        code, out, err = kodrix_exe(["-f", "-w0", "-WU", "in.txt", "-v"], work)
        holder.kill()
        holder.wait()
        check(f"input-held-sharing-{share}",
              code == 1 and out == message and err == b"kodrix: in.txt: " + reason + b"\n" and
              files_in(work) == {"in.txt": W_TEXT}, f"exit {code}, output {out!r}, errors {err!r}")
        shutil.rmtree(work)


def waits_for_a_missing_input():
    work = scratch()
    start = time.monotonic()
    code, _, err = kodrix_exe(["-w1", "missing.txt", "out.txt"], work)
    took = time.monotonic() - start
    check("waits-its-window", code == 1 and took >= 1.0, f"exit {code} after {took:.2f} s")
    shutil.rmtree(work)


def a_full_disk():
    """A Wine drive on a small tmpfs: the output cannot be written."""
    work = scratch({"in.txt": W_TEXT * 40000})
    disk = os.path.join(work, "disk")
    os.makedirs(disk)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk], capture_output=True).returncode:
        print("skipped full-disk: no tmpfs can be mounted here")
        shutil.rmtree(work)
        return
    drive = os.path.join(PREFIX, "dosdevices", "t:")
    try:
        if os.path.lexists(drive):
            os.remove(drive)
        os.symlink(disk, drive)
        code, out, err = kodrix_exe(["-WU", "in.txt", "t:\\out.txt"], work)
        check("a-full-disk", code == 1 and out == b"ERROR! Can not write output file\n" and
              err == b"kodrix: t:\\out.txt: No space left on device\n", f"exit {code}, {out!r}, {err!r}")
    finally:
        if os.path.lexists(drive):
            os.remove(drive)
        subprocess.run(["umount", disk])
        shutil.rmtree(work)


def control_c_in_place():
    """Ctrl+C (SIGINT, which Wine gives the console handlers) while a large
    file is converted in place: the input whole, no private file left."""
    work = scratch({"big.txt": W_TEXT * 1_500_000})
    before = hashlib.sha256(files_in(work)["big.txt"]).hexdigest()
    run = subprocess.Popen(RUNNER + [EXE, "-f", "-WU", "big.txt"], cwd=work, env=ENVIRONMENT)
    start = time.monotonic()
    while not any(n.startswith(".kodrix-") for n in os.listdir(work)) and time.monotonic() - start < 10:
        time.sleep(0.002)
    seen = any(n.startswith(".kodrix-") for n in os.listdir(work))
    run.send_signal(signal.SIGINT)
    code = run.wait()
    after = hashlib.sha256(files_in(work)["big.txt"]).hexdigest()
    check("control-c-in-place", seen and code != 0 and after == before and os.listdir(work) == ["big.txt"],
          f"private file seen {seen}, exit {code}, files {os.listdir(work)}")
    shutil.rmtree(work)


def holds_zeros_and_texts(path, pieces):
    """Whether the file holds, for each (count of zero bytes, text), those
    zeros and then that text, and nothing after the last."""
    zeros = bytes(1 << 22)
    with open(path, "rb") as f:
        for gap, text in pieces:
            while gap > 0:
                block = f.read(min(gap, len(zeros)))
                if not block or block != zeros[:len(block)]:
                    return False
                gap -= len(block)
            if f.read(len(text)) != text:
                return False
        return f.read(1) == b""


def sparse_file(path, text, places):
    with open(path, "wb") as f:
        for at in places:
            f.seek(at)
            f.write(text)


def past_four_gibibytes():
    """A sparse input of 4 GiB and 1 MiB through the threaded flow, text at
    its start, past 4 GiB and at its end, into a file (in memory where
    /dev/shm is, so that the disk does not set the pace) checked byte for
    byte against what it must hold. Every read and write past 4 GiB needs
    the offset's high half; each GiB more only costs the test its time.
    Then the same of UTF-16, which is read in turn: its zero units are zero
    bytes of UTF-8, its mark at the start is dropped and the others are
    characters."""
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="kodrix-win-", dir=base)
    places = (0, (4 << 30) + 12345, (4 << 30) + (1 << 20) - len(W_TEXT))
    sparse_file(os.path.join(work, "huge.txt"), W_TEXT, places)
    code, _, err = kodrix_exe(["-WU", "-d", "huge.txt", "huge.out"], work, timeout=120)
    converted = W_TEXT.decode("cp1251").encode("utf-8")  # its CR LF stay as they are under -d
    ends = [0] + [at + len(W_TEXT) for at in places]
    pieces = [(place - end, converted) for place, end in zip(places, ends)]
    check("past-four-gibibytes", code == 0 and holds_zeros_and_texts(os.path.join(work, "huge.out"), pieces),
          f"exit {code}, {err!r}")
    os.remove(os.path.join(work, "huge.out"))

    u16 = "\ufeffПуть  C:\\Temp\r\n".encode("utf-16-le")
    places = (0, (4 << 30) + 12346, (4 << 30) + (1 << 20) - len(u16))
    sparse_file(os.path.join(work, "huge16.txt"), u16, places)
    code, _, err = kodrix_exe(["-LU", "-u", "huge16.txt", "huge.out"], work, timeout=120)
    text = u16.decode("utf-16-le").replace("\r", "").encode()
    ends = [0] + [at + len(u16) for at in places]
    pieces = [((place - end) // 2, text[3:] if k == 0 else text) for k, (place, end) in enumerate(zip(places, ends))]
    check("utf16-past-four-gibibytes", code == 0 and holds_zeros_and_texts(os.path.join(work, "huge.out"), pieces),
          f"exit {code}, {err!r}")
    shutil.rmtree(work)


ROWS = {
    "shared": shared_rows,
    "names": names_and_separators,
    "wide-names": wide_names,
    "utf16": utf16_with_backslashes,
    "code-page-932": code_page_932_guard,
    "attributes": attributes_kept,
    "many-files": many_files_and_walk,
    "links-and-names": links_and_foreign_names,
    "held-input": a_held_input,
    "wait": waits_for_a_missing_input,
    "full-disk": a_full_disk,
    "control-c": control_c_in_place,
    "past-four-gibibytes": past_four_gibibytes,
}


def main():
    global ONLY
    if not os.path.exists(POSIX):
        print(f"no POSIX binary at {POSIX}: build it first (cmake --workflow --preset test)")
        return 1
    # Words that name groups choose groups; the others choose rows by name.
    groups = [g for g in ROWS if g in ONLY] or list(ROWS)
    ONLY = [o for o in ONLY if o not in ROWS]
    for group in groups:
        started = time.monotonic()
        ROWS[group]()
        print(f"{group}: {time.monotonic() - started:.1f} s")
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
