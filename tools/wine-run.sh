#!/bin/sh
# Runs a Windows program under Wine in the build's own prefix, made on first
# use (one maker at a time); its exit code is the program's.
#   tools/wine-run.sh PREFIX PROGRAM.exe [ARGUMENT...]
#   tools/wine-run.sh PREFIX --start    a persistent wineserver for the tests
#   tools/wine-run.sh PREFIX --stop     ends it
set -eu
prefix="$1"
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$prefix/system.reg" ]; then
            wineboot --init </dev/null >/dev/null 2>&1 || true
            wineserver --wait
        fi
    ) 9>"$prefix.lock"
fi
# The server, and the processes of Wine's session that the first program
# starts (services, devices, the desktop), are started here apart from the
# caller's streams: started by the program they would inherit them, and a
# caller reading its output to the end would wait for them too. The server
# stays a minute after its last program (with --start, until --stop), so that
# the next one starts at once.
start_server() {
    if wineserver "$@" </dev/null >/dev/null 2>&1; then
        wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
    fi
}
case "${1:-}" in
--start)
    start_server --persistent
    exit 0
    ;;
--stop) exec wineserver --kill ;;
esac
start_server --persistent=60
# Wine maps some of its own pages at fixed addresses as each program starts;
# with the address space laid out at random, about one start in two thousand
# found one taken ("failed to map the shared user data") and ended with exit
# code 1 before the program ran, silently under WINEDEBUG=-all. Without the
# random layout none of twelve thousand starts did.
if command -v setarch >/dev/null 2>&1; then
    exec setarch -R wine "$@"
fi
exec wine "$@"
