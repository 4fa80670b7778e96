#!/bin/sh
# Checks that every C++ source of the project is as clang-format leaves it
# with the project's .clang-format; the two generated tables keep the layout
# of their generators. With --fix it formats them in place instead.
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.hpp' | grep -v -x -e 'src/coding/code_pages.hpp' -e 'src/coding/detector_model.hpp')
if [ "${1:-}" = "--fix" ]; then
    # shellcheck disable=SC2086 # one word a file name; the project's names hold no blanks
    clang-format -i $files
else
    # shellcheck disable=SC2086
    clang-format --dry-run -Werror $files
fi
