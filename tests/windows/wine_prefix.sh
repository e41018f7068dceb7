#!/usr/bin/env bash
# Fixture of the Wine tests: a fresh Wine prefix with a persistent wineserver.
#   wine_prefix.sh start PREFIX HOST_EXE...   new prefix, server up, one warm-up run each
#   wine_prefix.sh stop PREFIX                server of this prefix stopped, prefix removed
set -euo pipefail
action="$1"
prefix="$2"
shift 2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

case "$action" in
start)
    # A server of an earlier run on this prefix would keep the removed prefix alive.
    [ -d "$prefix" ] && wineserver -k >/dev/null 2>&1 || true
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # Kept up between the tests; it ends itself 30 s after the last of them.
    wineserver -p30 >/dev/null 2>&1
    # The first start builds the prefix (15 s or so); afterwards a start takes well under 1 s.
    for host in "$@"; do
        wine "$host" >/dev/null 2>&1 || true
    done
    ;;
stop)
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$prefix"
    ;;
*)
    echo "usage: $0 start|stop PREFIX [HOST_EXE...]" >&2
    exit 2
    ;;
esac
