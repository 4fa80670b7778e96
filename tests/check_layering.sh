#!/bin/sh
# Checks that each room of src/ includes only the rooms it may:
#   base            nothing of the project but itself
#   coding, names   base and itself
#   filter, help    coding, base and itself
#   main            anything
# and that the tests of a room (tests/ROOM) include only what the room may,
# and the tests' shared support (tests/support, which includes base and coding);
# tests/windows, the Windows build's end-to-end table and its helper program,
# includes only that support.
# The ground floor is one interface with two builds: the shared headers of
# base/, and the folders base/posix/ and base/windows/ that implement them.
# A build's own headers are included by that build's files alone (in the
# tests, by that build's tests and by the tests' support, whose doubles
# replace the POSIX build's calls), and base/build.hpp, what each build gives
# the code both share, by base/ alone.
#   check_layering.sh SRC_DIR [TESTS_DIR]   fails, listing each forbidden include
#   check_layering.sh --self-test SRC_DIR [TESTS_DIR]
#                                           plants forbidden includes in a copy
#                                           and fails unless each one is caught
set -eu

allowed_rooms() {
    case "$1" in
    base) echo "base" ;;
    coding) echo "coding base" ;;
    names) echo "names base" ;;
    filter) echo "filter coding base" ;;
    help) echo "help coding base" ;;
    main) echo "main help filter names coding base" ;;
    *) echo "" ;;
    esac
}

# A room's tests may include what the room may, and the tests' support.
allowed_in_tests() {
    case "$1" in
    support) echo "support coding base" ;;
    windows) echo "support" ;;
    *)
        rooms="$(allowed_rooms "$1")"
        if [ -n "$rooms" ]; then echo "$rooms support"; fi
        ;;
    esac
}

# The build a file of the ground floor belongs to, or nothing for a shared one.
build_of() {
    case "$1" in
    base/posix/*) echo posix ;;
    base/windows/*) echo windows ;;
    *) echo "" ;;
    esac
}

# Whether the file (its path below the tree) may include a header of the
# ground floor's inside: a build's own, or base/build.hpp.
may_include_inside() {
    file="$1" included="$2" in_tests="$3"
    target="$(build_of "$included")"
    if [ "$included" = base/build.hpp ]; then
        case "$file" in base/*) return 0 ;; *) return 1 ;; esac
    fi
    [ -z "$target" ] && return 0
    [ "$(build_of "$file")" = "$target" ] && return 0
    [ "$in_tests" = yes ] && case "$file" in support/*) return 0 ;; esac
    return 1
}

check() {
    tree="$1"
    rule="${2:-allowed_rooms}"
    in_tests=no
    [ "$rule" = allowed_in_tests ] && in_tests=yes
    bad=0
    for file in $(find "$tree" -mindepth 2 -type f \( -name '*.hpp' -o -name '*.cpp' \) | sort); do
        room="${file#"$tree"/}"
        room="${room%%/*}"
        allowed="$("$rule" "$room")"
        if [ -z "$allowed" ]; then
            echo "$file: the room '$room' has no place in the layering"
            bad=1
            continue
        fi
        for included in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
            case "$included" in
            */*) target="${included%%/*}" ;;
            *) target="" ;;
            esac
            ok=0
            for candidate in $allowed; do
                if [ "$target" = "$candidate" ]; then ok=1; fi
            done
            if [ "$ok" -eq 0 ]; then
                echo "$file: includes \"$included\", which the room '$room' may not"
                bad=1
            elif ! may_include_inside "${file#"$tree"/}" "$included" "$in_tests"; then
                echo "$file: includes \"$included\", the inside of the ground floor, which only its own build may"
                bad=1
            fi
        done
    done
    return "$bad"
}

if [ "${1:-}" = "--self-test" ]; then
    src="$2"
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    check "$src" > /dev/null || { echo "the real tree does not pass"; exit 1; }
    for plant in "base:coding/translation_table.hpp" "coding:main/run.hpp" "coding:filter/filter_stream.hpp" \
                 "filter:help/texts.hpp" "filter:names/file_names.hpp" "help:filter/filter_stream.hpp" \
                 "names:help/texts.hpp" "help:names/file_names.hpp" "coding:names/file_names.hpp" \
                 "names:nothing.hpp" "main:base/posix/system_calls.hpp" "base/posix:base/windows/handles.hpp" \
                 "base/windows:base/posix/system_calls.hpp" "base:base/windows/handles.hpp" \
                 "filter:base/build.hpp"; do
        room="${plant%%:*}"
        included="${plant#*:}"
        rm -rf "$scratch/src"
        cp -R "$src" "$scratch/src"
        victim="$(find "$scratch/src/$room" -name '*.cpp' | sort | head -n 1)"
        printf '#include "%s"\n' "$included" >> "$victim"
        if check "$scratch/src" > /dev/null; then
            echo "not caught: $room including $included"
            exit 1
        fi
    done
    if [ -n "${3:-}" ]; then
        tests="$3"
        check "$tests" allowed_in_tests > /dev/null || { echo "the real tests do not pass"; exit 1; }
        for plant in "filter:main/arguments.hpp" "coding:filter/filter_stream.hpp" "base:coding/codings.hpp" \
                     "support:filter/filter_stream.hpp" "main:base/posix/system_calls.hpp" \
                     "base/posix:base/windows/handles.hpp" "support:base/build.hpp"; do
            room="${plant%%:*}"
            included="${plant#*:}"
            rm -rf "$scratch/tests"
            mkdir "$scratch/tests"
            for dir in "$tests"/*/; do
                cp -R "$dir" "$scratch/tests/"
            done
            victim="$(find "$scratch/tests/$room" \( -name '*.cpp' -o -name '*.hpp' \) | sort | head -n 1)"
            printf '#include "%s"\n' "$included" >> "$victim"
            if check "$scratch/tests" allowed_in_tests > /dev/null; then
                echo "not caught: the tests of $room including $included"
                exit 1
            fi
        done
    fi
    echo "every planted include was caught"
    exit 0
fi

status=0
check "$1" || status=1
if [ -n "${2:-}" ]; then
    check "$2" allowed_in_tests || status=1
fi
exit "$status"
