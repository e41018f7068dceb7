#!/usr/bin/env bash
# Installs Wine from Debian for the Windows tests: 64-bit and, through the i386
# architecture, 32-bit. Idempotent and never prompts.
set -euo pipefail

wanted=(wine wine64 wine32:i386)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "install-wine: wine present"
    exit 0
fi

# The 32-bit loader comes from the i386 archive; without the architecture apt cannot see it.
if [ "$(dpkg --print-architecture)" = "amd64" ] &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "install-wine: adding the i386 architecture"
    $sudo dpkg --add-architecture i386
fi
echo "install-wine: installing ${missing[*]}"
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
