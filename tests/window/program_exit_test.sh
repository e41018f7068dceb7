#!/usr/bin/env bash
# program_exit_test.sh <vornek_config>: the usage line and exit code 2 for wrong command
# lines, and exit code 1 with the start-up error text when no window system is reachable.
set -uo pipefail
program="$1"
usage="usage: vornek_config [--plan COMx | --update-device COMx]"
fails=0
check_usage() {
    local err code
    err="$("$program" "$@" 2>&1 >/dev/null)"
    code=$?
    if [ "$code" -eq 2 ] && [ "$err" = "$usage" ]; then
        echo "ok: usage for [$*]"
    else
        echo "FAIL: [$*] gave exit code $code and: $err"
        fails=1
    fi
}
check_usage --plan
check_usage --plan COM3 extra
check_usage --PLAN COM3
check_usage --window

# No display at all: the toolkit cannot start, so the error text and exit code 1. Should a
# window start all the same, its update check stays on loopback.
err="$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$(mktemp -d)" \
    VORNEK_OTA_URL="http://127.0.0.1:9/manifest.json" "$program" 2>&1 >/dev/null)"
code=$?
if [ "$code" -eq 1 ] &&
   printf '%s\n' "$err" | grep -qx "VORNEK configuration could not start its graphics backend:" &&
   printf '%s\n' "$err" | grep -q "^Error: the window system did not start: "; then
    echo "ok: start-up failure reported, exit code 1"
else
    echo "FAIL: exit code $code, output: $err"
    fails=1
fi
exit "$fails"
