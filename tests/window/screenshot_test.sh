#!/usr/bin/env bash
# Starts the program under Xvfb with the software Vulkan driver, takes a screenshot of the
# screen and checks a few pixels of the first frame. Exit 77 (skipped) without Xvfb,
# ImageMagick or Mesa's lavapipe.
set -uo pipefail
program="$1"
out="$2"
skip() { echo "skipped: $*"; exit 77; }
command -v xvfb-run >/dev/null || skip "no xvfb-run"
command -v import >/dev/null || skip "no ImageMagick import"
ls /usr/share/vulkan/icd.d/lvp_icd*.json >/dev/null 2>&1 || skip "no lavapipe Vulkan driver"

mkdir -p "$out/home"
shot="$out/window.png"
rm -f "$shot"
# A home of its own for the settings file; the update check fails at once on a loopback
# port where nothing listens.
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config"
export VORNEK_OTA_URL="http://127.0.0.1:9/manifest.json"

xvfb-run -a -s '-screen 0 1024x900x24' bash -c '
    "$0" & pid=$!
    for i in $(seq 1 40); do
        sleep 0.5
        kill -0 "$pid" 2>/dev/null || { wait "$pid"; echo "program exited with $?"; exit 1; }
        [ "$i" -ge 8 ] && break
    done
    import -window root "$1"
    kill "$pid"; wait "$pid" 2>/dev/null
    exit 0' "$program" "$shot" || { echo "FAIL: the window did not run"; exit 1; }
[ -s "$shot" ] || { echo "FAIL: no screenshot"; exit 1; }

pixel() { convert "$shot" -format "%[hex:p{$1,$2}]" info: 2>/dev/null | cut -c1-6; }
fails=0
expect() {
    local what="$1" x="$2" y="$3" want="$4" got
    got="$(pixel "$x" "$y")"
    if [ "${got^^}" = "$want" ]; then
        echo "ok: $what ($x,$y) = #$got"
    else
        echo "FAIL: $what ($x,$y) = #$got, expected #$want"
        fails=1
    fi
}
expect "brand bar" 400 5 17181C
expect "brand bar, right of the logo" 330 48 17181C
expect "central panel margin" 6 200 141518
expect "device card fill" 560 112 1D1E23
expect "Connect button fill" 502 158 F06020
expect "outside the 620-point window" 800 400 000000
exit "$fails"
