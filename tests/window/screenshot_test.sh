#!/usr/bin/env bash
# screenshot_test.sh <screen> <out-dir> <command...>: starts the command under Xvfb with
# the software Vulkan driver, takes a screenshot of the screen and checks a few pixels of
# that screen. Exit 77 (skipped) without Xvfb, ImageMagick or Mesa's lavapipe.
set -uo pipefail
screen="$1"
out="$2"
shift 2
skip() { echo "skipped: $*"; exit 77; }
command -v xvfb-run >/dev/null || skip "no xvfb-run"
command -v import >/dev/null || skip "no ImageMagick import"
ls /usr/share/vulkan/icd.d/lvp_icd*.json >/dev/null 2>&1 || skip "no lavapipe Vulkan driver"

mkdir -p "$out/home"
shot="$out/window.png"
rm -f "$shot" "$out/home/.config/vornek-flasher-configuration/window.ini"
# A home of its own for the settings file; the update check fails at once on a loopback
# port where nothing listens, and no proxy stands in between.
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config"
export VORNEK_OTA_URL="http://127.0.0.1:9/manifest.json"
unset ALL_PROXY all_proxy HTTPS_PROXY https_proxy HTTP_PROXY http_proxy

# Waits for the brand bar to appear (the first frames), then takes the screenshot a moment
# later, once the layout has settled.
xvfb-run -a -s '-screen 0 1024x900x24' bash -c '
    shot="$1"; shift
    "$@" & pid=$!
    for i in $(seq 1 40); do
        sleep 0.25
        kill -0 "$pid" 2>/dev/null || { wait "$pid"; echo "the program exited with $?"; exit 1; }
        import -window root "$shot" 2>/dev/null || continue
        bar="$(convert "$shot" -format "%[hex:p{400,5}]" info: 2>/dev/null | cut -c1-6)"
        [ "${bar^^}" = 17181C ] && break
    done
    sleep 0.5
    import -window root "$shot"
    kill "$pid"; wait "$pid" 2>/dev/null
    exit 0' _ "$shot" "$@" || { echo "FAIL: the window did not run"; exit 1; }
[ -s "$shot" ] || { echo "FAIL: no screenshot"; exit 1; }

pixel() { convert "$shot" -format "%[hex:p{$1,$2}]" info: 2>/dev/null | cut -c1-6; }
fails=0
expect() {
    local what="$1" x="$2" y="$3" want="$4" got
    got="$(pixel "$x" "$y")"
    # `want` may list alternatives: A|B.
    if [[ "|$want|" == *"|${got^^}|"* ]]; then
        echo "ok: $what ($x,$y) = #$got"
    else
        echo "FAIL: $what ($x,$y) = #$got, expected #$want"
        fails=1
    fi
}

# The brand bar is the same in both themes; the program window is 620 points wide.
expect "brand bar" 400 5 17181C
expect "brand bar under the header text" 560 50 17181C
expect "outside the window" 800 400 000000
case "$screen" in
    program)
        expect "central panel margin" 6 200 141518
        expect "device card fill" 560 112 1D1E23
        expect "Connect button fill" 502 158 F06020
        ;;
    connected)
        expect "central panel margin" 6 200 141518
        expect "device card fill" 560 112 1D1E23
        ;;
    light)
        expect "central panel margin" 6 200 F2F1EE
        expect "device card fill" 560 112 FFFFFF
        ;;
    dialog)
        # The dialogs sit at the centre over the panel.
        expect "central panel margin" 6 200 141518
        # Over the corner of "Refresh", which the dialog covers.
        expect "dialog fill over the Refresh button" 515 345 1D1E23
        ;;
    notice)
        # Xvfb leaves the pointer at the screen's centre, over this button: plain or hovered.
        expect "Got it button fill" 463 450 "F06020|FF6823"
        ;;
esac
exit "$fails"
