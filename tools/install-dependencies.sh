#!/bin/sh
# Installs what building and testing kodrix needs, from Debian's packages,
# only when something is missing. Extra package names may be passed.
set -eu

packages="cmake g++ make libgtest-dev clang-format acl attr e2fsprogs groff-base locales strace dpkg-dev lintian man-db file bash-completion dos2unix $*"
missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -n "$missing" ]; then
    echo "installing:$missing"
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q $missing
fi
