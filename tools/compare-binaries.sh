#!/bin/sh
# Runs two kodrix binaries over one table of command lines and inputs and
# reports every difference in the bytes written (files and standard output),
# the exit code and the files left behind. Use it to show that a change of the
# code changed no byte of what kodrix does.
#   tools/compare-binaries.sh OLD NEW [INPUT...]
#   tools/compare-binaries.sh --inputs DIR   writes the default inputs into DIR
#                                           and lists them
# Without inputs it uses the sample, the test fixtures and a file of edge cases.
# KODRIX_NEW_RUNNER, when set, is a command that runs NEW (the Windows build
# under Wine: "sh tools/wine-run.sh PREFIX").
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
# The default inputs: the sample, the test fixtures and files of edge cases
# written into $1; their names, one a line.
default_inputs() {
    # Every byte value, CR LF and lone CRs, blanks and tabs at line starts.
    python3 - "$1/edges.txt" <<'PY'
import sys
lines = [bytes(range(256)), b"    x\r\n", b"\t\t y\r", b"  \r  z\n", b" " * 70 + b"w", b"\t" * 9 + b"\n"]
open(sys.argv[1], "wb").write(b"\n".join(lines * 50))
PY
    # UTF-8 with a byte order mark, and UTF-8 with invalid and cut sequences.
    python3 - "$1/bom.txt" "$1/invalid.txt" <<'PY'
import sys
text = "Съешь же ещё этих мягких французских булок, да выпей чаю. №1 «ёлка» ─┼─ €\r\n\tконец\n"
open(sys.argv[1], "wb").write(b"\xef\xbb\xbf" + (text * 40).encode())
bad = [b"\xc0\xaf", b"\xe2\x80T", b"\xff", b"caf\xe9", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xd0"]
open(sys.argv[2], "wb").write(b"".join(text.encode() + b for b in bad * 20) + "ПРО".encode() + b"\xd0")
PY
    for name in "$root/samples/greeting-1251.txt" "$root"/tests/fixtures/* "$1/edges.txt" "$1/bom.txt" "$1/invalid.txt"; do
        echo "$name"
    done
}

if [ "${1:-}" = --inputs ]; then
    default_inputs "$2"
    exit 0
fi
old="$(realpath "$1")"
new="$(realpath "$2")"
runner="${KODRIX_NEW_RUNNER:-}"
shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ "$#" -eq 0 ]; then
    # shellcheck disable=SC2046 # one input a line, no blanks in the names
    set -- $(default_inputs "$work")
fi
# A table file that swaps a few letters and maps the blank and 0xFF.
python3 -c "import sys; t = bytearray(range(1, 256)); t[ord('a') - 1], t[ord(' ') - 1], t[254] = ord('b'), ord('.'), 0x41; open(sys.argv[1], 'wb').write(t)" "$work/t.tab"

commands='
in.txt out.txt
-d in.txt out.txt
-u in.txt out.txt
-t4 in.txt out.txt
-t1 in.txt out.txt
-t8 -u in.txt out.txt
-b4 in.txt out.txt
-b8 -d in.txt out.txt
-t0 in.txt out.txt
-b-1 in.txt out.txt
-WD in.txt out.txt
-DW in.txt out.txt
-WK in.txt out.txt
-KW in.txt out.txt
-WI in.txt out.txt
-IW in.txt out.txt
-DK -KI in.txt out.txt
-WD -DW in.txt out.txt
-WD -d -t4 in.txt out.txt
-WK -u -b4 in.txt out.txt
-WU in.txt out.txt
-UW in.txt out.txt
-UD in.txt out.txt
-UK in.txt out.txt
-UI -d in.txt out.txt
-UW -WD in.txt out.txt
-WU -u -b4 in.txt out.txt
-AU in.txt out.txt
-AW in.txt out.txt
-AU -d -t4 in.txt out.txt
-$t.tab -WU in.txt out.txt
-LU in.txt out.txt
-UL in.txt out.txt
-LB -u in.txt out.txt
-WL -d -t4 in.txt out.txt
-AL in.txt out.txt
-UW -$t.tab in.txt out.txt
-$t.tab in.txt out.txt
-$t.tab -WD in.txt out.txt
-WD -$t.tab -d in.txt out.txt
-d
-u -t4 -WD
-
in.txt *.bak
*.txt in.txt
in.txt -d out.txt extra.txt
-f -u in.txt
-f -d -t4 -WD in.txt
-f -d
-w0 -f -b4 *.txt
-h
-WD -h
-h -$t.tab
-?
-xy in.txt out.txt
-Wx -h
-$missing in.txt out.txt
-$ in.txt out.txt
-w0 missing.txt out.txt
-w0 in.txt in.txt
*.txt *.bak
'

differences=0
runs=0
for input in "$@"; do
    echo "$commands" | while IFS= read -r options; do
        [ -n "$options" ] || continue
        # Both sides at once: each has its own directory and files.
        for side in old new; do
            (
            dir="$work/$side"
            rm -rf "$dir"
            mkdir "$dir"
            cp "$input" "$dir/in.txt"
            cp "$work/t.tab" "$dir/t.tab"
            if [ "$side" = old ]; then run="$old"; else run="$runner $new"; fi
            # shellcheck disable=SC2086 # the runner and the options are split into words on purpose
            (cd "$dir" && set -f && code=0 && { $run $options < in.txt > ../"$side.stdout" 2>&1 || code=$?; } &&
                echo "$code" > ../"$side.code")
            (cd "$dir" && find . -type f | sort | while IFS= read -r f; do
                printf '%s %s\n' "$(stat -c %a "$f")" "$f"
            done) > "$work/$side.files"
            ) &
        done
        wait
        # The same names and permissions, then the same bytes in each file.
        for part in stdout code files; do
            if ! cmp -s "$work/old.$part" "$work/new.$part"; then
                echo "DIFFERENT $part: kodrix $options < $(basename "$input")"
                diff "$work/old.$part" "$work/new.$part" | head -n 5 || true
                echo x >> "$work/differences"
            fi
        done
        while read -r _ f; do
            if [ -f "$work/new/$f" ] && ! cmp -s "$work/old/$f" "$work/new/$f"; then
                echo "DIFFERENT bytes of $f: kodrix $options < $(basename "$input")"
                echo x >> "$work/differences"
            fi
        done < "$work/old.files"
        echo x >> "$work/runs"
    done
done
runs=$(wc -l < "$work/runs")
if [ -f "$work/differences" ]; then differences=$(wc -l < "$work/differences"); fi
echo "$runs command lines, $differences differences"
test "$differences" -eq 0
