#!/bin/sh
# Builds the Debian package from a configured build tree, has lintian check it,
# installs it into a scratch root of its own (never the machine), runs what it
# installed, and removes it again, leaving nothing behind.
#   check_package.sh BUILD_DIR VERSION
set -eu
build=$1
version=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

cd "$build"
cpack -G DEB -B "$scratch/out" >/dev/null
deb=$(ls "$scratch"/out/kodrix_"$version"_*.deb)
echo "package: $(basename "$deb")"

# What policy asks of the files: owned by root, directories and the program
# 0755, everything else 0644.
dpkg-deb -c "$deb" | while read -r mode owner size day time name rest; do
    [ "$owner" = root/root ] || fail "$name is owned by $owner"
    case $mode in
        d*) [ "$mode" = drwxr-xr-x ] || fail "directory $name has mode $mode" ;;
        *) case $name in
               ./usr/bin/kodrix) [ "$mode" = -rwxr-xr-x ] || fail "$name has mode $mode" ;;
               *) [ "$mode" = -rw-r--r-- ] || fail "$name has mode $mode" ;;
           esac ;;
    esac
done
dpkg-deb -c "$deb" | grep -q ' ./usr/share/man/man1/kodrix.1.gz$' || fail "no compressed manual page"
dpkg-deb -c "$deb" | grep -q ' ./usr/share/doc/kodrix/copyright$' || fail "no copyright file"
dpkg-deb -c "$deb" | grep -q ' ./usr/share/doc/kodrix/changelog.gz$' || fail "no changelog"
dpkg-deb -c "$deb" | grep -q ' ./usr/share/bash-completion/completions/kodrix$' || fail "no bash completion"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no shared-library dependencies: $(dpkg-deb -f "$deb" Depends)"

# Any error or warning fails, explained; the tags below them are shown. The
# one kept is the spelling of "extention" in an error message that the program
# prints, and the manual page quotes, byte for byte as it always has.
lintian --fail-on error,warning --display-info --info "$deb" >"$scratch/lintian.log" 2>&1 || {
    cat "$scratch/lintian.log"
    fail "lintian reports errors or warnings"
}
grep -v -e 'running with root privileges' -e '^N:' "$scratch/lintian.log" || true

# A scratch root with its own package database.
root=$scratch/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates"
: >"$admin/status"
dpkg_here() {
    # The dependencies are installed on the machine, not in the scratch
    # database: dpkg's notes about them are shown only when it fails.
    dpkg --instdir="$root" --admindir="$admin" --log=/dev/null --force-depends --force-not-root "$@" \
        >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg $*"; }
}
dpkg_here -i "$deb"

kodrix=$root/usr/bin/kodrix
file "$kodrix" | grep -q 'dynamically linked' || fail "the installed program is not dynamically linked"
file "$kodrix" | grep -q ', stripped' || fail "the installed program is not stripped"
[ "$("$kodrix" --version)" = "kodrix $version" ] || fail "--version says $("$kodrix" --version)"
[ "$(printf 'a\n\300\n' | "$kodrix" -WU -d | od -An -tx1 | tr -d ' \n')" = 610d0ad0900d0a ] ||
    fail "the installed program does not convert"

page=$(zcat "$root/usr/share/man/man1/kodrix.1.gz" | head -n 1)
case $page in
    *"\"kodrix $version\""*) ;;
    *) fail "the manual page's header is $page" ;;
esac
if command -v man >/dev/null 2>&1; then
    found=$(MANPATH="$root/usr/share/man" man -w kodrix)
    [ "$found" = "$root/usr/share/man/man1/kodrix.1.gz" ] || fail "man -w found '$found'"
fi

dpkg_here --purge kodrix
left=$(find "$root" -mindepth 1 -not -path "$root/var" -not -path "$root/var/lib" -not -path "$admin" \
    -not -path "$admin/*")
[ -z "$left" ] || fail "left after removal: $left"
! grep -q '^Package: kodrix$' "$admin/status" || fail "still in the package database"
ls "$admin/info" | grep -q '^kodrix\.' && fail "package files left in the database: $(ls "$admin/info")"
echo "installed into a scratch root, ran, and removed without a trace"
