#!/usr/bin/env python3
"""The archive job end to end: a generated tree of 300 files in every coding and
line end (UTF-16 in both orders among them, classic Mac CRs in Mac Cyrillic), with byte order marks, Western
European text in Windows-1252, Czech text in no coding kodrix knows, files that declare their coding (XML, HTML,
mail, a catalog, a Python script), binary files, links, an empty file and a .git with deflated objects,
converted by `kodrix -f -r -k -AU -u tree/`, then checked file by file; `kodrix --info -r` on the same tree
before, checked line by line; and then every file named to kodrix as `find tree -type f -exec kodrix -f -k -AU
-u {} +` names them, which must change nothing.

    tools/archive-trial.py [--kodrix PATH] [--keep DIR]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SENTENCES = [
    "Старый архив лежал на полке много лет, и никто не знал, в какой кодировке он записан.",
    "Каждый файл открывался по-своему: одни в досовской кодовой странице, другие в виндовой.",
    "Программа читает текст, находит кодировку сама и записывает его заново в UTF-8.",
    "Концы строк тоже бывают разными, и их нужно привести к одному виду.",
    "Если что-то пойдёт не так, исходный файл останется нетронутым.",
    "В отчёте за прошлый год были таблицы, письма и заметки о работе отдела.",
    "Мы проверили каждую строку, прежде чем отправить документ заказчику.",
    "Погода в тот день выдалась холодной, но к вечеру снег перестал.",
    "Библиотека хранит рукописи, журналы и подшивки газет с начала века.",
    "Съешь же ещё этих мягких французских булок, да выпей чаю.",
    "ЗАГОЛОВОК РАЗДЕЛА НАПИСАН ЗАГЛАВНЫМИ БУКВАМИ, КАК БЫЛО ПРИНЯТО.",
    "Ёжик в тумане шёл к медвежонку считать звёзды.",
]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codings  # noqa: E402

# Every coding -A may find Cyrillic text in, with its Python codec: the registry's rows.
CODINGS = [(row["letter"], row["codec"]) for row in codings.cyrillic()]
UTF16 = [row["letter"] for row in codings.rows() if row["kind"] == "utf16"]
WESTERN = [(row["letter"], row["codec"]) for row in codings.rows() if row["western"]]
WESTERN_SENTENCES = [
    "Grüße aus München: die Straßenbahn fährt über die Brücke, schöne Grüße an alle.",
    "Le café est très bon, à bientôt ; l'élève a reçu une lettre de sa sœur.",
    "El niño está aquí, señor: mañana iremos a la montaña con la familia.",
]
CZECH = "Příliš žluťoučký kůň úpěl ďábelské ódy; větší část textu je česky."
# Files that declare their coding: the name, the coding they are in, their
# text with {name} where the declaration names it, and that name.
DECLARING = [
    ("page.xml", "cp1251", '<?xml version="1.0" encoding="{name}"?>\n<note>Съешь же ещё этих булок</note>\n',
     "windows-1251"),
    ("page.html", "koi8_r", '<html><head><meta charset="{name}"></head>\n<body>Привет, мир</body></html>\n', "koi8-r"),
    ("letter.eml", "koi8_r", "From: a@example.org\nContent-Type: text/plain; charset={name}\n"
     "Content-Transfer-Encoding: 8bit\n\nПривет, как дела?\n", "koi8-r"),
    ("ru.po", "koi8_r", '# Russian\nmsgid ""\nmsgstr ""\n"Content-Type: text/plain; charset={name}\\n"\n\n'
     'msgid "Hello"\nmsgstr "Привет"\n', "KOI8-R"),
    ("tool.py", "cp866", "# -*- coding: {name} -*-\nprint('Привет, мир')\n", "cp866"),
]
# Git objects, deflated: one whose bytes hold a CR but no NUL, and one that
# holds both.
GIT_OBJECTS = {
    "objects/51/4f6f": bytes.fromhex("789c4bcac94f52303164f8f8e9c3bb570f140c0d0c0c0c153e3d7df5f1d3035e2ee20501581d272d"),
    "objects/ab/12cd": b"x\x01K\xca\xc9OR04c\x00\x00\x12\r\x03\x8a\r\n",
}


def bytes_of(path):
    with open(path, "rb") as f:
        return f.read()


def text_of(rng):
    lines = []
    for _ in range(rng.randint(3, 12)):
        lines.append(" ".join(rng.sample(SENTENCES, rng.randint(1, 3))))
        if rng.random() < 0.2:
            lines.append("    " + rng.choice(SENTENCES))
    return "\n".join(lines) + "\n"


def build_tree(tree, rng):
    """Returns {path: (kind, bytes, truth)} for every file made."""
    made = {}
    git = dict(GIT_OBJECTS, config=b"[core]\n\tbare = false\n", HEAD=b"ref: refs/heads/main\n")
    for name, data in git.items():
        path = os.path.join(tree, ".git", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        made[path] = ("git", data, None)
    count = 0
    while count < 250:
        directory = os.path.join(tree, "dir%d" % rng.randint(0, 9), "sub%d" % rng.randint(0, 3))
        os.makedirs(directory, exist_ok=True)
        letter, codec = rng.choice(CODINGS)
        dos = rng.random() < 0.5
        # Mac Cyrillic files as the Mac wrote them: a CR alone ends each line.
        mac = letter == "M" and rng.random() < 0.5
        # UTF-16 mostly with its mark, as Windows writes it; -AU drops it.
        bom = rng.random() < (0.7 if letter in UTF16 else 0.3 if letter == "U" else 0)
        text = text_of(rng)
        data = text.replace("\n", "\r") if mac else text.replace("\n", "\r\n") if dos else text
        raw = ("\ufeff" if bom else "") + data
        path = os.path.join(directory, "note%03d_%s.txt" % (count, letter))
        with open(path, "wb") as f:
            f.write(raw.encode(codec))
        truth = (("\ufeff" if bom and letter not in UTF16 else "") + text).encode("utf-8")
        made[path] = ("text", (letter, "mac" if mac else dos, bom, text), truth)
        os.utime(path, (1_000_000_000 + count, 1_100_000_000 + count))
        count += 1
    for i in range(20):
        letter, codec = WESTERN[0]
        dos = i % 2 == 0
        text = "\n".join(rng.sample(WESTERN_SENTENCES, 2)) + "\n"
        path = os.path.join(tree, "western", "brief%02d_%s.txt" % (i, letter))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write((text.replace("\n", "\r\n") if dos else text).encode(codec))
        made[path] = ("text", (letter, dos, False, text), text.encode("utf-8"))
        os.utime(path, (1_000_000_000, 1_100_000_000))
    for i in range(5):
        path = os.path.join(tree, "czech", "dopis%d.txt" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        text = CZECH + "\n"
        with open(path, "wb") as f:
            f.write(text.replace("\n", "\r\n").encode("cp1250"))
        made[path] = ("unplaced", None, text.encode("cp1250"))
        os.utime(path, (1_000_000_000, 1_100_000_000))
    for name, codec, text, declared in DECLARING:
        path = os.path.join(tree, "declared", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.format(name=declared).encode(codec))
        made[path] = ("declared", name, text.format(name="UTF-8").encode("utf-8"))
        os.utime(path, (1_000_000_000, 1_100_000_000))
    for i in range(10):
        path = os.path.join(tree, "dir%d" % i, "image%d.png" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + bytes(rng.randrange(256) for _ in range(300))
        with open(path, "wb") as f:
            f.write(data)
        made[path] = ("binary", data, None)
    empty = os.path.join(tree, "dir0", "empty.txt")
    open(empty, "wb").close()
    made[empty] = ("empty", b"", None)
    some_text = next(p for p, v in made.items() if v[0] == "text")
    for i in range(4):
        link = os.path.join(tree, "link%d.txt" % i)
        os.symlink(os.path.relpath(some_text, tree), link)
        made[link] = ("link", None, None)
    os.symlink("dir1", os.path.join(tree, "link-dir"))
    made[os.path.join(tree, "link-dir")] = ("link", None, None)
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kodrix", default=os.path.join(ROOT, "build/release/kodrix"))
    parser.add_argument("--keep", default="", help="build the tree here and leave it")
    args = parser.parse_args()
    rng = random.Random(21)
    work = args.keep or tempfile.mkdtemp(prefix="kodrix-archive-")
    tree = os.path.join(work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    made = build_tree(tree, rng)
    print("%d entries: %s" % (len(made), ", ".join("%d %s" % (sum(1 for v in made.values() if v[0] == k), k)
                                                  for k in ("text", "declared", "unplaced", "binary", "link", "empty",
                                                            "git"))))
    problems = []

    info = subprocess.run([args.kodrix, "--info", "-r", "tree"], cwd=work, capture_output=True)
    info_lines = {}
    for line in info.stdout.decode().splitlines():
        fields = line.split()
        info_lines[os.path.join(work, fields[-1])] = fields
    codec_of = dict(CODINGS + WESTERN)
    for path, (kind, detail, _) in made.items():
        if kind == "text":
            letter, dos, bom, text = detail
            lines = text.count("\n")
            fields = info_lines.get(path, [])
            # Right is the text back: a coding that writes the text alike
            # (capitals in D and in M) is as right as the one it was made in.
            with open(path, "rb") as f:
                raw = f.read()
            found = fields[0] if fields else ""
            if found != letter and found in codec_of and raw.decode(codec_of[found], "replace") == raw.decode(
                    codec_of[letter]):
                found = letter
            mac = dos == "mac"
            expected = [letter, str(lines if dos is True else 0), str(0 if dos or mac else lines),
                        str(lines if mac else 0), "bom" if bom else "no-bom"]
            if [found] + fields[1:5] != expected:
                problems.append("--info %s: %s, expected %s" % (path, fields, expected))
        elif kind == "binary" and info_lines.get(path, [""])[0] != "binary":
            problems.append("--info %s: %s" % (path, info_lines.get(path)))
        elif kind == "unplaced" and info_lines.get(path, [""])[0] != "other":
            problems.append("--info %s: %s, expected other" % (path, info_lines.get(path)))

    run = subprocess.run([args.kodrix, "-f", "-r", "-k", "-AU", "-u", "tree/"], cwd=work, capture_output=True)
    errors = run.stderr.decode()
    if run.returncode != 0:
        problems.append("exit code %d" % run.returncode)
    for path, (kind, data, truth) in made.items():
        shown = os.path.relpath(path, work)
        if kind == "text":
            with open(path, "rb") as f:
                got = f.read()
            if got != truth:
                problems.append("%s (%s) differs from its truth" % (shown, data[0]))
            times = os.stat(path)
            if int(times.st_mtime) < 1_100_000_000 or int(times.st_mtime) > 1_100_000_300:
                problems.append("%s lost its time" % shown)
        elif kind in ("binary", "git", "unplaced", "declared"):
            # Left whole (binaries, git objects), or written as their truth.
            if bytes_of(path) != (data if kind in ("binary", "git") else truth):
                problems.append("%s: %s" % (shown, "its declaration does not follow" if kind == "declared" else
                                            "was changed" if kind in ("binary", "git") else "differs from its truth"))
            said = {"binary": "skipped: binary", "unplaced": "not recoded: in no coding kodrix knows"}.get(kind)
            if said and "kodrix: %s: %s" % (shown, said) not in errors:
                problems.append("%s not reported" % shown)
            if kind == "declared" and data.endswith(".xml"):
                import xml.dom.minidom
                try:
                    xml.dom.minidom.parse(path)
                except Exception as error:  # noqa: BLE001
                    problems.append("%s: Python's XML parser: %s" % (shown, error))
        elif kind == "link":
            if not os.path.islink(path):
                problems.append("%s is no longer a link" % shown)
            if "kodrix: %s: skipped: symbolic link" % shown not in errors:
                problems.append("%s not reported" % shown)
    if "kodrix: tree/.git: skipped: version control" not in errors:
        problems.append(".git not reported")

    # Named one by one, as find -exec names them: binaries and git objects
    # are left whole, and what is converted already stays as it is.
    before = {}
    for path in made:
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                before[path] = f.read()
    found = subprocess.run("find tree -type f -exec '%s' -f -k -AU -u {} +" % args.kodrix, shell=True, cwd=work,
                           capture_output=True)
    if found.returncode != 0:
        problems.append("find -exec: exit code %d" % found.returncode)
    for path, data in before.items():
        with open(path, "rb") as f:
            if f.read() != data:
                problems.append("find -exec changed %s" % os.path.relpath(path, work))
    print("--info: %d lines; the run: exit code %d, %d lines on the standard error" %
          (len(info_lines), run.returncode, len(errors.splitlines())))
    for problem in problems:
        print("    " + problem)
    print("all right" if not problems else "%d problems" % len(problems))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
