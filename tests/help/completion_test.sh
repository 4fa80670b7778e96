#!/bin/bash
# Drives the bash completion function as bash does at a TAB and checks what it offers.
#   completion_test.sh SCRIPT            the script alone (file names through compgen)
#   completion_test.sh SCRIPT --helpers  with bash-completion's helpers (file names through _filedir)
set -u
script=$1
if [ "${2:-}" = --helpers ]; then
    # shellcheck source=/dev/null
    . /usr/share/bash-completion/bash_completion
    declare -F _filedir >/dev/null || { echo "bash-completion has no _filedir"; exit 1; }
fi
# shellcheck source=/dev/null
. "$script"
failures=0

# complete WORD... : the completions of the last word, one line, sorted
complete_words() {
    COMP_WORDS=(kodrix "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _kodrix
    if [ "${#COMPREPLY[@]}" -gt 0 ]; then
        printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
    fi
}

expect() {
    local name=$1 expected=$2
    shift 2
    local got
    got=$(complete_words "$@")
    if [ "$got" != "$expected" ]; then
        echo "$name: offered '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

# Every coding of the registry may follow X of -XY, but the one found from the text.
registry=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools" && pwd)/codings.py
outputs=$(python3 "$registry" | awk '$2 != "found" {print $1}' | sort)
[ -n "$outputs" ] || { echo "the registry lists no coding"; exit 1; }
after() { for letter in $outputs; do printf -- '-%s%s ' "$1" "$letter"; done; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch alpha.txt also.txt beta.txt
mkdir archive

expect output-codings-after-W "$(after W)" -W
expect output-codings-after-A "$(after A)" -A
expect one-output-coding "-UW " -UW
expect long-options "--info " --i
expect every-long-option "--binary --help --info --keep-declarations --translit --version " --
expect option-letters-with-f "-f " -f
expect table-file-option '-$ ' '-$'
expect file-names "alpha.txt also.txt " -f -AU al
expect a-directory "archive " -r arc
expect after-a-name "beta.txt " alpha.txt b
expect an-unknown-letter "" -x

[ "$failures" -eq 0 ]
